// A home of the test program's own (Win32SubsetTesting.h): HOME and the XDG
// folders in a folder the test owns.
#include "Win32SubsetTesting.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace win32_testing {

namespace {

namespace fs = std::filesystem;

struct XdgFolder {
    const char* variable;
    const char* path; // inside the home
};

// The XDG base folders, where they lie by default inside a home.
constexpr XdgFolder XDG_FOLDERS[] = {
    {"XDG_DATA_HOME", ".local/share"},
    {"XDG_CONFIG_HOME", ".config"},
    {"XDG_STATE_HOME", ".local/state"},
    {"XDG_CACHE_HOME", ".cache"},
    {"XDG_RUNTIME_DIR", ".runtime"},
};

bool private_home_in_use = false; // kept across fork: children share the home

// A temporary folder, removed at exit by the process that made it (not by
// its children, which share it).
class TemporaryHome {
public:
    TemporaryHome() : maker(getpid())
    {
        std::string pattern = (fs::temp_directory_path() / "vemlo-gui-test-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) {
            path = pattern;
        }
    }

    ~TemporaryHome()
    {
        if (getpid() == maker && !path.empty()) {
            std::error_code ignored;
            fs::remove_all(path, ignored);
        }
    }

    TemporaryHome(const TemporaryHome&) = delete;
    TemporaryHome& operator=(const TemporaryHome&) = delete;

    std::string path; // empty when it could not be made

private:
    pid_t maker;
};

bool MakeFolder(const fs::path& path)
{
    std::error_code error;
    fs::create_directories(path, error);
    return !error;
}

// Points HOME and the XDG folders at `folder` and folders in it, made as needed.
bool UsePrivateHome(const std::string& folder)
{
    std::error_code error;
    const fs::path home = fs::absolute(folder, error);
    if (error || !MakeFolder(home)) {
        return false;
    }
    setenv("HOME", home.c_str(), 1);
    for (const XdgFolder& xdg : XDG_FOLDERS) {
        const fs::path path = home / xdg.path;
        if (!MakeFolder(path)) {
            return false;
        }
        setenv(xdg.variable, path.c_str(), 1);
    }
    // Only its owner may use the runtime folder, or GLib refuses it.
    chmod(std::getenv("XDG_RUNTIME_DIR"), S_IRWXU);
    private_home_in_use = true;
    return true;
}

} // namespace

bool EnsurePrivateHome()
{
    if (private_home_in_use) {
        return true;
    }
    static TemporaryHome home;
    return !home.path.empty() && UsePrivateHome(home.path);
}

} // namespace win32_testing

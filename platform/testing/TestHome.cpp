// A home of the test program's own (Win32SubsetTesting.h): HOME and the XDG
// folders in a folder the test owns.
#include "Win32SubsetTesting.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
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
        std::error_code error;
        const fs::path temporary = fs::temp_directory_path(error);
        if (error) {
            const char* variable = std::getenv("TMPDIR");
            failure = "no temporary folder to make it in (TMPDIR is " +
                      std::string(variable != nullptr ? variable : "unset") + "): " + error.message();
            return;
        }
        std::string pattern = (temporary / "vemlo-gui-test-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            failure = "cannot make a folder in " + temporary.string() + ": " + std::strerror(errno);
            return;
        }
        path = pattern;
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

    std::string path;    // empty when it could not be made
    std::string failure; // why not

private:
    pid_t maker;
};

// Makes the folder and the folders above it; why not when it cannot.
std::string MakeFolder(const fs::path& path)
{
    std::error_code error;
    fs::create_directories(path, error);
    return error ? "cannot make " + path.string() + ": " + error.message() : "";
}

// Points HOME and the XDG folders at `folder` and folders in it, made as needed.
std::string UsePrivateHome(const std::string& folder)
{
    std::error_code error;
    const fs::path home = fs::absolute(folder, error);
    if (error) {
        return "no absolute path for " + folder + ": " + error.message();
    }
    if (std::string failure = MakeFolder(home); !failure.empty()) {
        return failure;
    }
    setenv("HOME", home.c_str(), 1);
    for (const XdgFolder& xdg : XDG_FOLDERS) {
        const fs::path path = home / xdg.path;
        if (std::string failure = MakeFolder(path); !failure.empty()) {
            return failure;
        }
        setenv(xdg.variable, path.c_str(), 1);
    }
    // Only its owner may use the runtime folder, or GLib refuses it.
    if (chmod(std::getenv("XDG_RUNTIME_DIR"), S_IRWXU) != 0) {
        return "cannot keep the runtime folder to its owner: " + std::string(std::strerror(errno));
    }
    private_home_in_use = true;
    return "";
}

} // namespace

StartResult EnsurePrivateHome()
{
    if (private_home_in_use) {
        return {};
    }
    static TemporaryHome home;
    const std::string failure = home.path.empty() ? home.failure : UsePrivateHome(home.path);
    return {failure.empty() ? "" : "no home of its own: " + failure};
}

} // namespace win32_testing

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

struct HomeFolder {
    const char* variable;
    const char* path; // inside the home
};

// Where the XDG base directories lie by default, inside the home.
constexpr HomeFolder HOME_FOLDERS[] = {
    {"HOME", "."},
    {"XDG_DATA_HOME", ".local/share"},
    {"XDG_CONFIG_HOME", ".config"},
    {"XDG_STATE_HOME", ".local/state"},
    {"XDG_CACHE_HOME", ".cache"},
    {"XDG_RUNTIME_DIR", ".runtime"},
};

bool private_home_in_use = false; // kept across fork: children share the home

} // namespace

bool UsePrivateHome(const std::string& folder)
{
    std::error_code error;
    const fs::path home = fs::absolute(folder, error);
    if (error) {
        return false;
    }
    for (const HomeFolder& entry : HOME_FOLDERS) {
        const fs::path path = (home / entry.path).lexically_normal();
        fs::create_directories(path, error);
        if (error) {
            return false;
        }
        setenv(entry.variable, path.c_str(), 1);
    }
    // Only its owner may use the runtime folder, or GLib refuses it.
    chmod(std::getenv("XDG_RUNTIME_DIR"), S_IRWXU);
    private_home_in_use = true;
    return true;
}

bool EnsurePrivateHome()
{
    // Removed at exit by the process that made it, not by its children.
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
        std::string path;

    private:
        pid_t maker;
    };
    if (private_home_in_use) {
        return true;
    }
    static TemporaryHome home;
    return !home.path.empty() && UsePrivateHome(home.path);
}

} // namespace win32_testing

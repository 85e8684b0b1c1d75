#include "EmulatorConfig.h"

#include <fstream>

namespace {

const char* const CONFIG_FILE_NAME = "config.ini";

struct DefaultSetting {
    const char* key;
    const char* value;
};

const DefaultSetting DEFAULT_SETTINGS[] = {
    {"ScreenScaleFactor", "3"},
    {"UseBootROM", "0"},
    {"BootROMPath", ""},
    {"CPULogging", "0"},
    {"MMULogging", "0"},
    {"InterruptLogging", "0"},
    {"Color0", "E0.F8.D0"},
    {"Color1", "88.C0.70"},
    {"Color2", "34.68.56"},
    {"Color3", "08.18.20"},
    {"PreviewBackground", "0"},
};

}

bool EmulatorConfig::InitSettings()
{
    std::ifstream file(CONFIG_FILE_NAME);
    if (!file.is_open()) {
        DoDefaultSettings();
        std::ofstream out(CONFIG_FILE_NAME, std::ios::out | std::ios::trunc | std::ios::binary);
        for (const auto& [key, value] : settings) {
            out << key << '=' << value << "\r\n";
        }
        return true;
    }

    std::string line;
    while (std::getline(file, line)) {
        const bool ended_by_newline = !file.eof();
        if (ended_by_newline && !line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        const auto equals = line.find('=');
        if (equals == std::string::npos) {
            settings[line] = line;
            continue;
        }
        settings[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return false;
}

std::string EmulatorConfig::GetValue(const std::string& key)
{
    return settings[key];
}

void EmulatorConfig::DoDefaultSettings()
{
    for (const auto& [key, value] : DEFAULT_SETTINGS) {
        settings.insert_or_assign(key, std::string(value));
    }
}

bool EmulatorConfig::GetSwitch(const std::string& key)
{
    return GetValue(key) == "1";
}

int EmulatorConfig::GetInt(const std::string& key)
{
    return std::stoi(GetValue(key));
}

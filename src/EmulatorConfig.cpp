#include "EmulatorConfig.h"

#include <fstream>

namespace {

const char* const CONFIG_FILE_NAME = "config.ini";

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
    settings["ScreenScaleFactor"] = "3";
    settings["UseBootROM"] = "0";
    settings["BootROMPath"] = "";
    settings["CPULogging"] = "0";
    settings["MMULogging"] = "0";
    settings["InterruptLogging"] = "0";
    settings["Color0"] = "E0.F8.D0";
    settings["Color1"] = "88.C0.70";
    settings["Color2"] = "34.68.56";
    settings["Color3"] = "08.18.20";
    settings["PreviewBackground"] = "0";
}

bool EmulatorConfig::GetSwitch(const std::string& key)
{
    return GetValue(key) == "1";
}

int EmulatorConfig::GetInt(const std::string& key)
{
    return std::stoi(GetValue(key));
}

// The keys of the host's settings object, in the order InitSetting applies
// them, and the form of value each takes. camprobe checks settings files
// against the same table.
#ifndef SETTINGSKEYS_H
#define SETTINGSKEYS_H

enum class SettingsKey {
    SysUsage,
    Gain,
    ExposeTime,
    Contrast,
    Sharp,
    Gamma,
    WDR,
    HMirror,
    VMirror
};

struct SettingsKeyEntry {
    SettingsKey key;
    const char *name;  // exactly as the host writes it, case and spelling included
    bool flag;         // true or false; otherwise a whole number
};

// "gammma" is the host's own key, spelled so in its settings files.
constexpr SettingsKeyEntry kSettingsKeys[] = {
    {SettingsKey::SysUsage, "sysUsage", true},
    {SettingsKey::Gain, "gain", false},
    {SettingsKey::ExposeTime, "exposetime", false},
    {SettingsKey::Contrast, "contrast", false},
    {SettingsKey::Sharp, "sharp", false},
    {SettingsKey::Gamma, "gammma", false},
    {SettingsKey::WDR, "WDR", true},
    {SettingsKey::HMirror, "HMirror", true},
    {SettingsKey::VMirror, "VMirror", true},
};

#endif  // SETTINGSKEYS_H

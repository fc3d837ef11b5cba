// Loads the transport plug-in the way a host does: by path at run time, with
// its two entry points looked up by name, and its line-control extension
// where it has one.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Os.h"
#include "SCF.h"
#include "SerialSCFLineControl.h"

// The line-control extension's entry points, all of them set.
struct LineControl {
    SerialSCFSendBreakFunc m_SendBreak;
    SerialSCFSetLineFunc m_SetDtr;
    SerialSCFSetLineFunc m_SetRts;
    SerialSCFGetModemLinesFunc m_GetModemLines;
    SerialSCFGetLineStateFunc m_GetLineState;
};

// Where to look, best first: the --plugin option, the SERIALSCF_PLUGIN
// environment variable, beside the program and its installed library folder,
// then, for a program still in its build tree only, where the build put it.
std::vector<std::filesystem::path> PluginCandidates(const std::string& option, const char* environment,
                                                    const std::filesystem::path& programDir);

class Plugin {
public:
    using GetScfFunc = SCF* (*)();
    using ReleaseScfFunc = void (*)(SCF*);

    // Loads the first candidate that exists; null with `error` set otherwise.
    static std::unique_ptr<Plugin> Load(const std::string& option, std::string& error);

    const std::filesystem::path& Path() const { return m_Path; }
    // The plug-in's transport; null with `error` set when GetSCF gives none or
    // throws (it allocates, and opens the transport's events).
    SCF* GetSCF(std::string& error) const;
    void ReleseSCF(SCF* transport) const { m_ReleaseScf(transport); }
    // Null when the plug-in has no line-control extension of version 1 or later.
    const LineControl* Control() const { return m_Control ? &*m_Control : nullptr; }

private:
    Plugin(std::filesystem::path path, std::unique_ptr<os::Library> library, GetScfFunc getScf,
           ReleaseScfFunc releaseScf);

    std::filesystem::path m_Path;
    std::unique_ptr<os::Library> m_Library;
    GetScfFunc m_GetScf;
    ReleaseScfFunc m_ReleaseScf;
    std::optional<LineControl> m_Control;
};

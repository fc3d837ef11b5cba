// What may live here: where the plug-in is looked for, and loading it with its
// two entry points and its extension.
#include "Plugin.h"

#include <cstdlib>
#include <exception>
#include <system_error>

#include "Errors.h"
#include "SerialDevice.h"

namespace fs = std::filesystem;

namespace {

const char kPluginName[] = SERIALSCF_PLUGIN_NAME;
const char kInstalledLibDir[] = SERIALSCF_INSTALLED_LIBDIR;  // relative to the installed program
// Relative to the program where the build put it, so that the program keeps
// no path of the machine that built it: the plug-in's folder, and the top
// of the build tree.
const char kBuiltPluginDir[] = SERIALSCF_BUILT_PLUGIN_DIR;
const char kBuildTop[] = SERIALSCF_BUILD_TOP;

// The non-throwing overload is used, so a path that is missing or cannot be examined counts as no
// file and the search goes on.
bool IsFile(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error);
}

template <typename Func>
Func Find(const os::Library& library, const char* name) {
    return reinterpret_cast<Func>(library.Find(name));
}

// A plug-in without the version query has no extension; one with it has
// every function of the versions up to the one it gives.
std::optional<LineControl> FindLineControl(const os::Library& library) {
    const auto version = Find<SerialSCFLineControlVersionFunc>(library, "SerialSCFLineControlVersion");
    if (version == nullptr || version() < 1) return std::nullopt;
    LineControl control{Find<SerialSCFSendBreakFunc>(library, "SerialSCFSendBreak"),
                        Find<SerialSCFSetLineFunc>(library, "SerialSCFSetDtr"),
                        Find<SerialSCFSetLineFunc>(library, "SerialSCFSetRts"),
                        Find<SerialSCFGetModemLinesFunc>(library, "SerialSCFGetModemLines"),
                        Find<SerialSCFGetLineStateFunc>(library, "SerialSCFGetLineState")};
    if (!control.m_SendBreak || !control.m_SetDtr || !control.m_SetRts || !control.m_GetModemLines ||
        !control.m_GetLineState)
        return std::nullopt;
    return control;
}

// A program in its build tree has the build's cache above it; an installed
// one, or one copied elsewhere, never looks where a build would have put the
// plug-in, a folder that anyone may make there.
bool InBuildTree(const fs::path& programDir) { return IsFile(programDir / kBuildTop / "CMakeCache.txt"); }

}  // namespace

std::vector<fs::path> PluginCandidates(const std::string& option, const char* environment,
                                       const fs::path& programDir) {
    if (!option.empty()) return {option};
    if (environment != nullptr && *environment != '\0') return {environment};
    std::vector<fs::path> candidates = {programDir / kPluginName,
                                        programDir / kInstalledLibDir / kPluginName};
    if (InBuildTree(programDir)) candidates.push_back(programDir / kBuiltPluginDir / kPluginName);
    for (fs::path& candidate : candidates) candidate = candidate.lexically_normal();
    return candidates;
}

std::unique_ptr<Plugin> Plugin::Load(const std::string& option, std::string& error) {
    const std::vector<fs::path> candidates =
        PluginCandidates(option, std::getenv("SERIALSCF_PLUGIN"), os::ExecutableDirectory());
    for (const fs::path& path : candidates) {
        // A sole candidate skips this test and goes straight to OpenLibrary, so a wrong path given
        // by the user is reported with the loader's own cause rather than as not found.
        if (candidates.size() > 1 && !IsFile(path)) continue;
        std::unique_ptr<os::Library> library = os::OpenLibrary(path, error);
        // The first file that exists decides: if it fails to load, or lacks an entry point, the
        // search ends there instead of falling through to another copy.
        if (!library) return nullptr;
        auto getScf = reinterpret_cast<GetScfFunc>(library->Find("GetSCF"));
        // The lookup is by exact name, so this spelling has to match what the plug-in exports.
        auto releaseScf = reinterpret_cast<ReleaseScfFunc>(library->Find("ReleseSCF"));
        if (getScf == nullptr || releaseScf == nullptr) {
            error = path.string() + " does not export GetSCF and ReleseSCF";
            return nullptr;
        }
        // The constructor is private, which rules out std::make_unique. The library moves in with
        // the two pointers because they point into it and are usable only while it stays loaded.
        return std::unique_ptr<Plugin>(new Plugin(path, std::move(library), getScf, releaseScf));
    }
    error = "the transport plug-in " + std::string(kPluginName) +
            " was not found; give its path with --plugin or SERIALSCF_PLUGIN";
    return nullptr;
}

Plugin::Plugin(fs::path path, std::unique_ptr<os::Library> library, GetScfFunc getScf,
               ReleaseScfFunc releaseScf)
    : m_Path(std::move(path)),
      m_Library(std::move(library)),
      m_GetScf(getScf),
      m_ReleaseScf(releaseScf),
      m_Control(FindLineControl(*m_Library)) {}

SCF* Plugin::GetSCF(std::string& error) const {
    try {
        platform::SetLastError(0);
        if (SCF* transport = m_GetScf()) return transport;
        const platform::DWORD cause = platform::GetLastError();
        // A plug-in that fails says why in the last error.
        error = "the plug-in gave no transport (GetSCF returned null" +
                (cause != 0 ? ": " + DescribePlatformError(cause) : std::string()) + ")";
    } catch (const std::exception& failure) {
        error = std::string("the plug-in could not make a transport (GetSCF: ") + failure.what() + ")";
    } catch (...) {
        error = "the plug-in could not make a transport (GetSCF threw)";
    }
    return nullptr;
}

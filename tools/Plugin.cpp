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
const char kBuiltPluginDir[] = SERIALSCF_PLUGIN_DIR;
const char kBuiltToolDir[] = SERIALSCF_TOOL_DIR;
const char kInstalledLibDir[] = SERIALSCF_INSTALLED_LIBDIR;  // relative to the installed program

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

}  // namespace

std::vector<fs::path> PluginCandidates(const std::string& option, const char* environment,
                                       const fs::path& programDir) {
    if (!option.empty()) return {option};
    if (environment != nullptr && *environment != '\0') return {environment};
    // A build tree moved as a whole keeps the plug-in where it was relative to
    // the program.
    const fs::path fromTool = fs::path(kBuiltPluginDir).lexically_relative(kBuiltToolDir);
    std::vector<fs::path> candidates = {programDir / kPluginName, programDir / kInstalledLibDir / kPluginName,
                                        programDir / fromTool / kPluginName,
                                        fs::path(kBuiltPluginDir) / kPluginName};
    for (fs::path& candidate : candidates) candidate = candidate.lexically_normal();
    return candidates;
}

std::unique_ptr<Plugin> Plugin::Load(const std::string& option, std::string& error) {
    const std::vector<fs::path> candidates =
        PluginCandidates(option, std::getenv("SERIALSCF_PLUGIN"), os::ExecutableDirectory());
    for (const fs::path& path : candidates) {
        if (candidates.size() > 1 && !IsFile(path)) continue;
        std::unique_ptr<os::Library> library = os::OpenLibrary(path, error);
        if (!library) return nullptr;
        auto getScf = reinterpret_cast<GetScfFunc>(library->Find("GetSCF"));
        auto releaseScf = reinterpret_cast<ReleaseScfFunc>(library->Find("ReleseSCF"));
        if (getScf == nullptr || releaseScf == nullptr) {
            error = path.string() + " does not export GetSCF and ReleseSCF";
            return nullptr;
        }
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

// Run-time loading on Windows: LoadLibraryA, as a host loads the plug-in.
#include "WindowsHeader.h"

#include "Os.h"
#include "SystemMessage.h"

namespace os {

namespace {

// Ties a loaded DLL to one object: OpenLibrary hands over the module handle, Find looks up exports
// through it, and destruction releases it, so a symbol must not be used after its library object
// is gone.
class WindowsLibrary : public Library {
public:
    explicit WindowsLibrary(HMODULE module) : m_Module(module) {}
    ~WindowsLibrary() override { FreeLibrary(m_Module); }

    Symbol Find(const char* name) const override {
        return reinterpret_cast<Symbol>(GetProcAddress(m_Module, name));
    }

private:
    HMODULE m_Module;
};

}  // namespace

std::unique_ptr<Library> OpenLibrary(const std::filesystem::path& path, std::string& error) {
    HMODULE module = LoadLibraryA(path.string().c_str());
    if (module != nullptr) return std::make_unique<WindowsLibrary>(module);
    error = "cannot load the transport plug-in " + path.string() + ": " + SystemMessage(GetLastError());
    return nullptr;
}

std::filesystem::path ExecutableDirectory() {
    char path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    // A full buffer means the path was cut off: a longer path returns 260, the size of the buffer,
    // and the working folder is used instead.
    if (length == 0 || length == sizeof path) return std::filesystem::current_path();
    return std::filesystem::path(path).parent_path();
}

}  // namespace os

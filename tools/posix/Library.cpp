// Run-time loading on POSIX hosts: dlopen, as a host loads the plug-in.
#include <dlfcn.h>

#include <cstdlib>
#include <system_error>

#include "Os.h"
#include "ProgramFolder.h"

namespace os {

namespace {

class PosixLibrary : public Library {
public:
    explicit PosixLibrary(void* handle) : m_Handle(handle) {}
    ~PosixLibrary() override { dlclose(m_Handle); }

    Symbol Find(const char* name) const override { return reinterpret_cast<Symbol>(dlsym(m_Handle, name)); }

private:
    void* m_Handle;
};

}  // namespace

std::unique_ptr<Library> OpenLibrary(const std::filesystem::path& path, std::string& error) {
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle != nullptr) return std::make_unique<PosixLibrary>(handle);
    const char* reason = dlerror();
    error = "cannot load the transport plug-in: " + std::string(reason != nullptr ? reason : path.c_str());
    return nullptr;
}

std::filesystem::path ExecutableDirectory() {
    // Where there is no link to the running program (Linux's /proc/self/exe;
    // SERIALSCF_SELF_LINK is empty in the generic build), the dynamic loader
    // still knows the name the program was started by: the file it holds this
    // function's address in.
    Dl_info self{};
    const bool known = dladdr(reinterpret_cast<void*>(&ExecutableDirectory), &self) != 0;
    return ProgramFolder(SERIALSCF_SELF_LINK, known ? self.dli_fname : nullptr, std::getenv("PATH"));
}

}  // namespace os

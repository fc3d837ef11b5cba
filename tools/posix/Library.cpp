// Run-time loading on POSIX hosts: dlopen, as a host loads the plug-in.
#include <dlfcn.h>

#include <system_error>

#include "Os.h"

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
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::current_path(error) : self.parent_path();
}

}  // namespace os

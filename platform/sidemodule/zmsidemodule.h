#pragma once
// A module beside the program file (the running executable's folder), for
// libraries that the start of the program does not need: loaded by the first
// call that needs it and kept until the process ends. The file name is fixed
// by the caller, never taken from outside.
#include <string>

#include <dlfcn.h>
#include <unistd.h>

// The entry point of a module: exported with C linkage, all else hidden.
#define ZM_SIDE_MODULE_ENTRY extern "C" __attribute__((visibility("default")))

// The module's full path; empty when the program file cannot be found.
inline std::string zmSideModulePath(const char *fileName)
{
    char self[4096];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
        return std::string();
    std::string path(self, size_t(length));
    return path.substr(0, path.rfind('/') + 1) + fileName;
}

// The entry point `symbol` of the module, loading it first; null (and the
// reason in error, when given) if it cannot be loaded.
template <typename Function>
Function zmSideModuleEntry(const char *fileName, const char *symbol, std::string *error = nullptr)
{
    const std::string path = zmSideModulePath(fileName);
    void *module = path.empty() ? nullptr : ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    void *entry = module ? ::dlsym(module, symbol) : nullptr;
    if (!entry && error) {
        const char *reason = module ? nullptr : ::dlerror();
        *error = reason ? reason : std::string(fileName) + ": no " + symbol;
    }
    return reinterpret_cast<Function>(entry);
}

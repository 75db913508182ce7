/*
 * Loads an OCI client library with dlopen and resolves each Api entry point by symbol name,
 * caching one Api per library string for the life of the process. loadOci serialises callers on a
 * static mutex and returns the cached Api when there is one; otherwise it opens and resolves the
 * library while still holding the lock. A failure throws and caches nothing, so a later call tries
 * again.
 */
#include "init/db/oracle/oci_library.hpp"

#include <dlfcn.h>

#include <map>
#include <mutex>

#include "core/error.hpp"

namespace lumo::init::db::oracle {

namespace {

template <class Fn>
void resolve(void* handle, const std::string& library, const char* symbol, Fn*& target) {
    // Clears any earlier loader error so that the dlerror below reports this lookup only. A symbol
    // that resolves to null counts as missing.
    dlerror();
    void* p = dlsym(handle, symbol);
    if (p == nullptr) {
        const char* why = dlerror();
        throw core::Error("oracle: client library " + library + " lacks " + symbol + (why ? std::string(": ") + why : ""));
    }
    target = reinterpret_cast<Fn*>(p);
}

std::shared_ptr<const oci::Api> open(const std::string& library) {
    // Never closed: client libraries start threads and register handlers that must
    // not outlive their code.
    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = dlerror();
        throw core::Error("oracle: client library " + library + " not found: " + (why ? why : "unknown reason"));
    }
    // The Api is filled while still mutable and handed out only as const. The first missing symbol
    // throws, so a partly resolved Api never escapes.
    auto api = std::make_shared<oci::Api>();
// The macro stringises the member name, so each Api member must be spelled exactly like the
// exported symbol.
#define LUMO_OCI_RESOLVE(name) resolve(handle, library, #name, api->name)
    LUMO_OCI_RESOLVE(OCIEnvNlsCreate);
    LUMO_OCI_RESOLVE(OCIHandleAlloc);
    LUMO_OCI_RESOLVE(OCIHandleFree);
    LUMO_OCI_RESOLVE(OCIDescriptorAlloc);
    LUMO_OCI_RESOLVE(OCIDescriptorFree);
    LUMO_OCI_RESOLVE(OCIErrorGet);
    LUMO_OCI_RESOLVE(OCIServerAttach);
    LUMO_OCI_RESOLVE(OCIServerDetach);
    LUMO_OCI_RESOLVE(OCIAttrSet);
    LUMO_OCI_RESOLVE(OCIAttrGet);
    LUMO_OCI_RESOLVE(OCISessionBegin);
    LUMO_OCI_RESOLVE(OCISessionEnd);
    LUMO_OCI_RESOLVE(OCIStmtPrepare2);
    LUMO_OCI_RESOLVE(OCIStmtRelease);
    LUMO_OCI_RESOLVE(OCIStmtExecute);
    LUMO_OCI_RESOLVE(OCIStmtFetch2);
    LUMO_OCI_RESOLVE(OCIBindByName);
    LUMO_OCI_RESOLVE(OCIBindByPos);
    LUMO_OCI_RESOLVE(OCIDefineByPos);
    LUMO_OCI_RESOLVE(OCIParamGet);
    LUMO_OCI_RESOLVE(OCITransCommit);
    LUMO_OCI_RESOLVE(OCITransRollback);
    LUMO_OCI_RESOLVE(OCIPing);
    LUMO_OCI_RESOLVE(OCILobRead2);
    LUMO_OCI_RESOLVE(OCIDateTimeGetDate);
    LUMO_OCI_RESOLVE(OCIDateTimeGetTime);
    LUMO_OCI_RESOLVE(OCIDateTimeGetTimeZoneOffset);
#undef LUMO_OCI_RESOLVE
    return api;
}

}  // namespace

std::shared_ptr<const oci::Api> loadOci(const std::string& library) {
    static std::mutex mutex;
    static std::map<std::string, std::shared_ptr<const oci::Api>> loaded;
    std::lock_guard lock(mutex);
    // The key is the text as given, so a bare name and a path to the same file make two cache
    // entries.
    if (auto it = loaded.find(library); it != loaded.end()) return it->second;
    auto api = open(library);
    loaded.emplace(library, api);
    return api;
}

}  // namespace lumo::init::db::oracle

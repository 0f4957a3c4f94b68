/*
 * Loads libsecret at run time with dlopen and fills a SecretLibrary with function pointers looked
 * up by name. open either binds every listed call or logs why not, closes the library and returns
 * null. get builds the result once through a function-local static, so every later call returns
 * the same pointer, or the same null.
 */
#include "settings/secret_library.h"

#include "core/log.h"

#include <dlfcn.h>

#include <memory>

namespace strido {
namespace {

// Casts the dlsym result to the exact pointer type of the field; false when the name is not found.
template <typename Function>
bool bind(void* library, const char* name, Function& function) {
    function = reinterpret_cast<Function>(dlsym(library, name));
    return function != nullptr;
}

std::unique_ptr<SecretLibrary> open() {
    // The library's soname, as the dynamic linker would find it for a program linked against it.
    void* library = dlopen("libsecret-1.so.0", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* reason = dlerror();
        Log::line(std::string("libsecret could not be opened: ") + (reason != nullptr ? reason : "unknown"));
        return nullptr;
    }
    auto calls = std::make_unique<SecretLibrary>();
    // The && chain stops at the first missing name, leaving the remaining fields null.
    const bool complete = bind(library, "secret_password_store_sync", calls->passwordStoreSync) &&
                          bind(library, "secret_password_lookup_sync", calls->passwordLookupSync) &&
                          bind(library, "secret_password_free", calls->passwordFree) &&
                          bind(library, "g_object_unref", calls->objectUnref) &&
                          bind(library, "g_bus_get_sync", calls->busGetSync) &&
                          bind(library, "g_dbus_connection_set_exit_on_close", calls->connectionSetExitOnClose) &&
                          bind(library, "g_dbus_connection_call_sync", calls->connectionCallSync) &&
                          bind(library, "g_cancellable_new", calls->cancellableNew) &&
                          bind(library, "g_cancellable_is_cancelled", calls->cancellableIsCancelled) &&
                          bind(library, "g_cancellable_cancel", calls->cancellableCancel);
    if (!complete) {
        Log::line("libsecret lacks a call the password vault makes");
        dlclose(library);
        return nullptr;
    }
    // Stays open: GLib keeps threads and types of its own once the bus has been used.
    return calls;
}

}  // namespace

const SecretLibrary* SecretLibrary::get() {
    // A local static is initialised only once even with concurrent first calls, so the library is
    // opened at most once.
    static const std::unique_ptr<SecretLibrary> library = open();
    return library.get();
}

}  // namespace strido

#pragma once

#include <libsecret/secret.h>

namespace strido {

// libsecret, with the GIO and GObject libraries beneath it, opened the first time the password vault is
// asked: a run that never stores or looks up a password (a first start, a command without an account)
// maps none of them. The GLib calls the vault makes come from GLib itself, which the program links.
struct SecretLibrary {
    decltype(&::secret_password_store_sync) passwordStoreSync = nullptr;
    decltype(&::secret_password_lookup_sync) passwordLookupSync = nullptr;
    decltype(&::secret_password_free) passwordFree = nullptr;
    decltype(&::g_object_unref) objectUnref = nullptr;
    decltype(&::g_bus_get_sync) busGetSync = nullptr;
    decltype(&::g_dbus_connection_set_exit_on_close) connectionSetExitOnClose = nullptr;
    decltype(&::g_dbus_connection_call_sync) connectionCallSync = nullptr;
    decltype(&::g_cancellable_new) cancellableNew = nullptr;
    decltype(&::g_cancellable_is_cancelled) cancellableIsCancelled = nullptr;
    decltype(&::g_cancellable_cancel) cancellableCancel = nullptr;

    // Opened once for the life of the process; null when libsecret is not installed or lacks a call.
    static const SecretLibrary* get();
};

}  // namespace strido

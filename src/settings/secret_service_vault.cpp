#include "settings/secret_service_vault.h"

#include "core/log.h"
#include "core/resource_paths.h"
#include "settings/secret_library.h"

#include <sys/stat.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace strido {
namespace {

// Long enough for a service that has to start on demand, short enough that a program with no answering
// service starts without a noticeable wait.
constexpr std::chrono::seconds kProbeTimeout{3};
// A keyring may ask the user to unlock it; beyond this the login goes on without it.
constexpr std::chrono::seconds kCallTimeout{20};

const SecretSchema& accountSchema() {
    static const SecretSchema schema = {
        "org.stridorun.Account",
        SECRET_SCHEMA_NONE,
        {{"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return schema;
}

// Every call below goes through the library opened on first use; the vault checks it is there first.
const SecretLibrary& secret() { return *SecretLibrary::get(); }

struct GObjectUnref {
    void operator()(gpointer object) const { secret().objectUnref(object); }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct SecretFree {
    void operator()(gchar* password) const { secret().passwordFree(password); }
};

// Cancels a blocking GLib call that has not finished in time.
class Deadline {
public:
    explicit Deadline(std::chrono::seconds timeout)
        : cancellable_(secret().cancellableNew()), watcher_([this, timeout] { watch(timeout); }) {}
    ~Deadline() {
        {
            std::lock_guard lock(mutex_);
            finished_ = true;
        }
        wake_.notify_one();
        watcher_.join();
    }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

    GCancellable* cancellable() const { return cancellable_.get(); }
    bool expired() const { return secret().cancellableIsCancelled(cancellable_.get()); }

private:
    void watch(std::chrono::seconds timeout) {
        std::unique_lock lock(mutex_);
        if (!wake_.wait_for(lock, timeout, [this] { return finished_; })) secret().cancellableCancel(cancellable_.get());
    }

    GObjectPtr<GCancellable> cancellable_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool finished_ = false;
    std::thread watcher_;
};

// Without an address and without the per-user bus socket, asking GLib for the session bus could start a bus
// of its own (autolaunch); there is simply no session to ask.
bool sessionBusConfigured() {
    if (!environmentValue("DBUS_SESSION_BUS_ADDRESS").empty()) return true;
    const std::string runtimeDir = environmentValue("XDG_RUNTIME_DIR");
    if (runtimeDir.empty()) return false;
    struct stat info {};
    return ::stat((runtimeDir + "/bus").c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

bool secretServiceAnswers() {
    if (!sessionBusConfigured() || SecretLibrary::get() == nullptr) return false;
    Deadline deadline(kProbeTimeout);
    GError* rawError = nullptr;
    GObjectPtr<GDBusConnection> bus(secret().busGetSync(G_BUS_TYPE_SESSION, deadline.cancellable(), &rawError));
    ErrorPtr error(rawError);
    if (!bus) return false;
    // The shared connection would otherwise end the whole process when the session bus goes away.
    secret().connectionSetExitOnClose(bus.get(), FALSE);
    rawError = nullptr;
    const auto timeoutMs = static_cast<int>(std::chrono::milliseconds(kProbeTimeout).count());
    GVariant* reply = secret().connectionCallSync(
        bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "StartServiceByName",
        g_variant_new("(su)", "org.freedesktop.secrets", 0u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
        timeoutMs, deadline.cancellable(), &rawError);
    error.reset(rawError);
    if (reply == nullptr) return false;
    g_variant_unref(reply);
    return true;
}

}  // namespace

bool SecretServiceVault::available() {
    if (!available_) {
        available_ = secretServiceAnswers();
        if (!*available_) Log::line("No Secret Service answers; the password stays sealed in the settings file");
    }
    return *available_;
}

bool SecretServiceVault::storePassword(const std::string& account, const std::string& password) {
    if (!available()) return false;
    Deadline deadline(kCallTimeout);
    GError* rawError = nullptr;
    const std::string label = "StridoRun account " + account;
    const gboolean stored =
        secret().passwordStoreSync(&accountSchema(), SECRET_COLLECTION_DEFAULT, label.c_str(), password.c_str(),
                                   deadline.cancellable(), &rawError, "account", account.c_str(), nullptr);
    ErrorPtr error(rawError);
    if (!stored) {
        Log::line(std::string("Secret Service refused the password: ") + (error ? error->message : "unknown"));
        if (deadline.expired()) available_ = false;
        return false;
    }
    return true;
}

std::optional<std::string> SecretServiceVault::lookupPassword(const std::string& account) {
    if (!available()) return std::nullopt;
    Deadline deadline(kCallTimeout);
    GError* rawError = nullptr;
    std::unique_ptr<gchar, SecretFree> password(secret().passwordLookupSync(
        &accountSchema(), deadline.cancellable(), &rawError, "account", account.c_str(), nullptr));
    ErrorPtr error(rawError);
    if (error) {
        Log::line(std::string("Secret Service lookup failed: ") + error->message);
        if (deadline.expired()) available_ = false;
    }
    if (!password) return std::nullopt;
    return std::string(password.get());
}

}  // namespace strido

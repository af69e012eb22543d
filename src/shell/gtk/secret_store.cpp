// The token protection's key in the Secret Service (libsecret), when one runs on the session bus.
#include <libsecret/secret.h>
#include <sodium.h>

#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>

#include "shell/gtk/gtk_shell.hpp"
#include "support/file_lock.hpp"
#include "support/fs.hpp"

namespace qv::shell::gtk {
namespace {

// Keeps one 32-byte key as base64 text in the desktop's Secret Service and offers it through the
// KeyStore interface. available() asks the session bus whether the service exists, load() looks
// the item up and decodes it, and create() stores a new key only when a fresh look finds none.
// Because create() answers with what the service holds, callers have to go on with the returned
// key and not with the one they passed in. The list built at the end puts this store before the
// one that uses a file.
const SecretSchema* key_schema() {
  // Without the DONT_MATCH_NAME flag libsecret matches the schema name too, so a changed name
  // would no longer find keys stored earlier. It is static because callers keep using the returned
  // pointer.
  static const SecretSchema schema = {
      "com.quenvara.monitor.TokenKey",
      SECRET_SCHEMA_NONE,
      {{"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

// Both the lookup and the store use this attribute value; if they differed, load() would report no
// key after a successful store.
constexpr const char* kPurpose = "token-protection";

// A Secret Service counts as running when its name has an owner or can be started on demand.
bool secret_service_on_bus() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return false;
  bool found = false;
  for (const char* method : {"NameHasOwner", "ListActivatableNames"}) {
    const bool has_owner = std::string_view(method) == "NameHasOwner";
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
        has_owner ? g_variant_new("(s)", "org.freedesktop.secrets") : nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
        nullptr, nullptr);
    // An error or a five-second timeout counts as "no" to this question only, and the loop goes on
    // to the next.
    if (reply == nullptr) continue;
    if (has_owner) {
      // The "b" format writes a gboolean, which is an int; a C++ bool here would be overrun.
      gboolean owned = FALSE;
      g_variant_get(reply, "(b)", &owned);
      found = owned;
    } else {
      GVariantIter* names = nullptr;
      g_variant_get(reply, "(as)", &names);
      const gchar* name = nullptr;
      // "&s" lends the string from the reply, so name is not freed and must not be used after the
      // unref below.
      while (g_variant_iter_next(names, "&s", &name)) {
        if (std::string_view(name) == "org.freedesktop.secrets") found = true;
      }
      g_variant_iter_free(names);
    }
    g_variant_unref(reply);
    if (found) break;
  }
  g_object_unref(bus);
  return found;
}

class SecretServiceKeyStore : public KeyStore {
 public:
  explicit SecretServiceKeyStore(std::filesystem::path lock_file) : lock_file_(std::move(lock_file)) {}

  bool available() override {
    // The bus is asked once per store object; a service that appears later is not noticed by it.
    std::call_once(checked_, [this] { available_ = secret_service_on_bus(); });
    return available_;
  }

  // Three outcomes: an error when the service fails or the text does not decode, an empty optional
  // when there is no item, otherwise the key.
  Result<std::optional<ProtectionKey>> load() override {
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_sync(key_schema(), nullptr, &error, "purpose", kPurpose, nullptr);
    if (error) {
      std::string msg = std::string("Secret Service: ") + error->message;
      g_error_free(error);
      return err(msg);
    }
    if (secret == nullptr) return std::optional<ProtectionKey>();
    ProtectionKey key{};
    std::size_t len = 0;
    // No characters are ignored and no end pointer is given, so stray text gives a nonzero rc, as
    // does a key that is too long. One that is too short decodes, and only the len check catches
    // it.
    const int rc = sodium_base642bin(key.data(), key.size(), secret, std::strlen(secret), nullptr, &len, nullptr,
                                     sodium_base64_VARIANT_ORIGINAL);
    // Wipes the text as well as freeing it, and comes before the check so that both outcomes pass
    // through it.
    secret_password_free(secret);
    if (rc != 0 || len != key.size()) return err("Secret Service: the stored key is damaged");
    return std::optional<ProtectionKey>(key);
  }

  Result<ProtectionKey> create(const ProtectionKey& fresh) override {
    // Storing replaces the item: one process at a time looks and stores. Without the lock (its
    // folder cannot be made, or a holder hangs) the answer read back below still tells which
    // key stayed when two stores cross.
    std::optional<fs::FileLock> lock;
    if (fs::create_directories(lock_file_.parent_path(), 0700)) {
      if (auto l = fs::lock_file(lock_file_)) lock.emplace(std::move(*l));
    }
    // Looks again under the lock, since another process may have stored its key after the caller's
    // own look. A key found here wins over fresh.
    auto held = load();
    if (!held) return held.take_error();
    if (*held) return **held;
    if (auto s = store(fresh); !s) return s.take_error();
    auto stored = load();
    if (!stored) return stored.take_error();
    if (!*stored) return err("Secret Service: the key was not stored");
    return **stored;
  }

 private:
  Status store(const ProtectionKey& key) {
    // 32 bytes become 44 characters with padding, and the macro counts the closing NUL, so the
    // buffer holds 45.
    char b64[sodium_base64_ENCODED_LEN(32, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(b64, sizeof b64, key.data(), key.size(), sodium_base64_VARIANT_ORIGINAL);
    GError* error = nullptr;
    gboolean ok = secret_password_store_sync(key_schema(), SECRET_COLLECTION_DEFAULT, "岚汀驿助手 saved sign-in key",
                                             b64, nullptr, &error, "purpose", kPurpose, nullptr);
    // Wiped before the result is looked at, so the failure path leaves no copy on the stack
    // either.
    sodium_memzero(b64, sizeof b64);
    if (!ok) {
      std::string msg = std::string("Secret Service: ") + (error ? error->message : "the key was not stored");
      if (error) g_error_free(error);
      return err(msg);
    }
    return {};
  }

  std::filesystem::path lock_file_;
  std::once_flag checked_;
  bool available_ = false;
};

}  // namespace

std::vector<std::unique_ptr<KeyStore>> token_key_stores() {
  std::vector<std::unique_ptr<KeyStore>> stores;
  stores.push_back(std::make_unique<SecretServiceKeyStore>(default_key_lock_file()));
  stores.push_back(std::make_unique<FileKeyStore>(default_key_file()));
  return stores;
}

}  // namespace qv::shell::gtk

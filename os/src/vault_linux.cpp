// The vault over the Secret Service (libsecret).
//
// An entry is an item with the attributes "service" and "username", its
// secret the text, stored in the default collection. Items written by other
// programs with more attributes or another schema name still match: the
// schema does not match on its name.
//
// Three traps shape this file:
// - libsecret's synchronous calls wait up to 25 s per D-Bus call on a hung
//   service (and several are chained), so each call here carries one
//   GCancellable that a watchdog cancels at VAULT_CALL_DEADLINE.
// - A locked collection hides its items: a search answers "nothing" without
//   an error. The default collection's "Locked" property is read fresh over
//   D-Bus (libsecret's cached proxies may be stale), and locked is an error.
// - Storing into a locked or missing default collection makes the service
//   show a prompt, which blocks on a live display. Nothing here asks to
//   unlock or create: the locked check comes first, and search never unlocks.
#include <gio/gio.h>
#include <libsecret/secret.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "os/vault.h"
#include "vault_platform.h"

namespace os::platform {

namespace {

constexpr const char* kServiceBusName = "org.freedesktop.secrets";

const SecretSchema* entry_schema() {
  static const SecretSchema schema = {
      "org.freedesktop.Secret.Generic",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

// Cancels its GCancellable when the deadline passes; stops at destruction.
class Deadline {
 public:
  Deadline()
      : cancellable_(g_cancellable_new()),
        at_(std::chrono::steady_clock::now() + VAULT_CALL_DEADLINE) {
    try {
      watchdog_ = std::thread([this] {
        std::unique_lock lock(m_);
        if (!cv_.wait_until(lock, at_, [this] { return done_; })) {
          g_cancellable_cancel(cancellable_);
        }
      });
    } catch (...) {
      started_ = false;
    }
  }
  ~Deadline() {
    {
      std::lock_guard lock(m_);
      done_ = true;
    }
    cv_.notify_all();
    if (watchdog_.joinable()) watchdog_.join();
    g_object_unref(cancellable_);
  }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

  bool started() const { return started_; }
  GCancellable* cancellable() const { return cancellable_; }
  int remaining_ms() const {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(at_ - std::chrono::steady_clock::now());
    return left.count() > 1 ? static_cast<int>(left.count()) : 1;
  }
  bool expired() const { return g_cancellable_is_cancelled(cancellable_); }

 private:
  GCancellable* cancellable_;
  std::chrono::steady_clock::time_point at_;
  std::mutex m_;
  std::condition_variable cv_;
  bool done_ = false;
  bool started_ = true;
  std::thread watchdog_;
};

std::string timeout_text() {
  return "the secret service did not answer within " +
         std::to_string(VAULT_CALL_DEADLINE.count() / 1000) + " seconds";
}

// The error of a failed call, or of a deadline that cancelled it.
Error failure(const Deadline& d, GError* e, const char* what) {
  std::string text;
  if (d.expired() || (e && g_error_matches(e, G_IO_ERROR, G_IO_ERROR_CANCELLED))) {
    text = timeout_text();
  } else if (e && e->message) {
    text = std::string(what) + ": " + e->message;
  } else {
    text = what;
  }
  if (e) g_error_free(e);
  return error(std::move(text));
}

Status check_names(const VaultEntry& entry) {
  for (const std::string* s : {&entry.service, &entry.account}) {
    if (s->find('\0') != std::string::npos) return error("vault entry names must not hold a NUL character");
    if (!g_utf8_validate(s->data(), static_cast<gssize>(s->size()), nullptr)) {
      return error("vault entry names must be UTF-8 text");
    }
  }
  return {};
}

struct Attributes {
  GHashTable* table;
  explicit Attributes(const VaultEntry& e) : table(g_hash_table_new(g_str_hash, g_str_equal)) {
    g_hash_table_insert(table, const_cast<char*>("service"), const_cast<char*>(e.service.c_str()));
    g_hash_table_insert(table, const_cast<char*>("username"), const_cast<char*>(e.account.c_str()));
  }
  ~Attributes() { g_hash_table_unref(table); }
};

// The connection to the service, bounded by the deadline.
Result<SecretService*> connect(const Deadline& d) {
  if (!d.started()) return error("the vault cannot start its time limit");
  GError* e = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, d.cancellable(), &e);
  if (!service) return failure(d, e, "cannot reach the secret service");
  return service;
}

enum class CollectionState { Unlocked, Locked, Missing };

struct DefaultCollection {
  CollectionState state = CollectionState::Missing;
  std::string path;  // its object path, when there is one
};

// The default collection's state, asked of the service itself.
Result<DefaultCollection> default_collection_state(SecretService* service, const Deadline& d) {
  GDBusConnection* bus = g_dbus_proxy_get_connection(G_DBUS_PROXY(service));
  GError* e = nullptr;
  GVariant* alias = g_dbus_connection_call_sync(
      bus, kServiceBusName, "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "ReadAlias",
      g_variant_new("(s)", SECRET_COLLECTION_DEFAULT), G_VARIANT_TYPE("(o)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, d.remaining_ms(), d.cancellable(), &e);
  if (!alias) return failure(d, e, "cannot read the default keyring");
  const gchar* path = nullptr;
  g_variant_get(alias, "(&o)", &path);
  if (g_strcmp0(path, "/") == 0) {
    g_variant_unref(alias);
    return DefaultCollection{};
  }
  DefaultCollection result{CollectionState::Locked, path};
  GVariant* reply = g_dbus_connection_call_sync(
      bus, kServiceBusName, path, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, d.remaining_ms(), d.cancellable(), &e);
  g_variant_unref(alias);
  if (!reply) return failure(d, e, "cannot read the default keyring's state");
  GVariant* inner = nullptr;
  g_variant_get(reply, "(v)", &inner);
  bool locked = true;  // anything but a clear "unlocked" counts as locked
  if (inner && g_variant_is_of_type(inner, G_VARIANT_TYPE_BOOLEAN)) locked = g_variant_get_boolean(inner);
  if (inner) g_variant_unref(inner);
  g_variant_unref(reply);
  result.state = locked ? CollectionState::Locked : CollectionState::Unlocked;
  return result;
}

Error locked_error() { return error("the keyring is locked"); }

// Fails when the default collection is locked; a missing default collection
// is an error only when `need_default` (a store).
Result<DefaultCollection> require_unlocked(SecretService* service, const Deadline& d, bool need_default) {
  auto state = default_collection_state(service, d);
  if (!state) return std::move(state).take_error();
  if (state->state == CollectionState::Locked) return locked_error();
  if (state->state == CollectionState::Missing && need_default) {
    return error("the secret service has no default keyring");
  }
  return state;
}

// The unlocked items that match the entry, in any collection.
Result<GList*> matching_items(SecretService* service, const VaultEntry& entry, const Deadline& d,
                              bool load_secrets) {
  Attributes attrs(entry);
  int flags = SECRET_SEARCH_ALL | (load_secrets ? SECRET_SEARCH_LOAD_SECRETS : 0);
  GError* e = nullptr;
  // No SECRET_SEARCH_UNLOCK: a locked item stays locked and shows no secret.
  GList* items = secret_service_search_sync(service, entry_schema(), attrs.table,
                                            static_cast<SecretSearchFlags>(flags), d.cancellable(), &e);
  if (e) return failure(d, e, "cannot search the keyring");
  return items;
}

std::string object_path(gpointer proxy) {
  const gchar* path = g_dbus_proxy_get_object_path(G_DBUS_PROXY(proxy));
  return path ? path : "";
}

}  // namespace

Result<VaultSecret> vault_load(const VaultEntry& entry) {
  if (auto st = check_names(entry); !st) return std::move(st).take_error();
  Deadline d;
  auto service = connect(d);
  if (!service) return std::move(service).take_error();
  SecretService* svc = *service;

  Result<VaultSecret> result = VaultSecret{};
  if (auto st = require_unlocked(svc, d, false); !st) {
    result = std::move(st).take_error();
  } else if (auto items = matching_items(svc, entry, d, true); !items) {
    result = std::move(items).take_error();
  } else {
    // Other programs may have left more than one item; the newest counts.
    SecretItem* newest = nullptr;
    for (GList* l = *items; l; l = l->next) {
      SecretItem* item = SECRET_ITEM(l->data);
      SecretValue* value = secret_item_get_secret(item);
      if (!value) continue;
      secret_value_unref(value);
      if (!newest || secret_item_get_modified(item) > secret_item_get_modified(newest)) newest = item;
    }
    if (newest) {
      SecretValue* value = secret_item_get_secret(newest);
      gsize length = 0;
      const gchar* bytes = secret_value_get(value, &length);
      result = VaultSecret{VaultLoad::Found, std::string(bytes ? bytes : "", bytes ? length : 0)};
      secret_value_unref(value);
    } else if (auto again = require_unlocked(svc, d, false); !again) {
      // The keyring was locked after the check above.
      result = std::move(again).take_error();
    }
    g_list_free_full(*items, g_object_unref);
  }
  g_object_unref(svc);
  return result;
}

Status vault_store(const VaultEntry& entry, const std::string& secret) {
  if (auto st = check_names(entry); !st) return st;
  Deadline d;
  auto service = connect(d);
  if (!service) return std::move(service).take_error();
  SecretService* svc = *service;

  Status result;
  auto collection = require_unlocked(svc, d, true);
  if (!collection) {
    result = std::move(collection).take_error();
  } else {
    Attributes attrs(entry);
    std::string label = entry.service + " (" + entry.account + ")";
    GError* e = nullptr;
    SecretCollection* target = secret_collection_for_alias_sync(svc, SECRET_COLLECTION_DEFAULT,
                                                                SECRET_COLLECTION_NONE, d.cancellable(), &e);
    SecretItem* stored = nullptr;
    if (!target) {
      result = e ? failure(d, e, "cannot open the default keyring") : error("the secret service has no default keyring");
    } else {
      SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
      // The service replaces an item of the collection with the same
      // attributes, and answers the item that now holds the secret.
      stored = secret_item_create_sync(target, entry_schema(), attrs.table, label.c_str(), value,
                                       SECRET_ITEM_CREATE_REPLACE, d.cancellable(), &e);
      secret_value_unref(value);
      g_object_unref(target);
      if (!stored) result = failure(d, e, "cannot store in the keyring");
    }
    if (stored) {
      // The stored item is known by its object path, the one thing every
      // service keeps as it was: services may add attributes of their own.
      const std::string stored_path = object_path(stored);
      g_object_unref(stored);
      if (auto items = matching_items(svc, entry, d, false); !items) {
        result = std::move(items).take_error();
      } else {
        // Items of the same entry with other attributes (other programs',
        // another schema) are not replaced by the service; remove them, so the
        // entry has one secret and nobody reads an old one.
        for (GList* l = *items; l && result; l = l->next) {
          SecretItem* item = SECRET_ITEM(l->data);
          if (object_path(item) == stored_path || secret_item_get_locked(item)) continue;
          if (!secret_item_delete_sync(item, d.cancellable(), &e)) result = failure(d, e, "cannot replace the old item");
        }
        g_list_free_full(*items, g_object_unref);
      }
    }
  }
  g_object_unref(svc);
  return result;
}

Status vault_delete(const VaultEntry& entry) {
  if (auto st = check_names(entry); !st) return st;
  Deadline d;
  auto service = connect(d);
  if (!service) return std::move(service).take_error();
  SecretService* svc = *service;

  Status result;
  // A locked keyring keeps its items: reporting success would be a lie.
  if (auto st = require_unlocked(svc, d, false); !st) {
    result = std::move(st).take_error();
  } else {
    Attributes attrs(entry);
    GError* e = nullptr;
    // Every unlocked match goes; FALSE without an error means nothing matched, which is success here.
    if (!secret_service_clear_sync(svc, entry_schema(), attrs.table, d.cancellable(), &e) && e) {
      result = failure(d, e, "cannot delete from the keyring");
    }
  }
  g_object_unref(svc);
  return result;
}

}  // namespace os::platform

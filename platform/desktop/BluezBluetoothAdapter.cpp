/*
 * Follows the BlueZ daemon over the D-Bus system bus and turns its adapter and device objects into
 * a central-manager state and discovery reports. All work runs as tasks on the DBusWorker: the
 * constructor queues start(), which subscribes to object and property signals and watches the
 * service name. Each appearance of the service clears the cached adapters and devices and reads
 * them all again with GetManagedObjects, and signals are ignored until that read is done.
 * chooseAdapter picks an adapter, publish derives the state from it, and applyDemand starts or
 * stops discovery on it to match startDiscovery and stopDiscovery, with at most one such call
 * outstanding.
 */
#include "platform/desktop/BluezBluetoothAdapter.h"

#include <gio/gio.h>

#include "platform/Log.h"
#include "platform/desktop/DBusWorker.h"

namespace kovo {
namespace {

constexpr const char* kService = "org.bluez";
constexpr const char* kAdapterInterface = "org.bluez.Adapter1";
constexpr const char* kDeviceInterface = "org.bluez.Device1";
constexpr const char* kObjectManager = "org.freedesktop.DBus.ObjectManager";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
constexpr int kCallTimeoutMs = 10000;

// Owned references to values looked up in an a{sv} dictionary; null when
// absent or of another type.
struct Value {
  // Owns the reference that g_variant_lookup_value returns. Copying is deleted, so the reference
  // is released exactly once, in the destructor.
  explicit Value(GVariant* v) : value(v) {}
  ~Value() {
    if (value) g_variant_unref(value);
  }
  Value(const Value&) = delete;
  Value& operator=(const Value&) = delete;
  explicit operator bool() const { return value != nullptr; }
  GVariant* value;
};

Value Lookup(GVariant* dictionary, const char* key, const GVariantType* type) {
  return Value(g_variant_lookup_value(dictionary, key, type));
}

// Writes two lowercase digits per byte, high half first, so byte 0xa5 gives "a5".
std::string Hex(const uint8_t* bytes, size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0xf];
  }
  return text;
}

// The first entry of ManufacturerData (a{qv} of byte arrays) as the
// platform shows it: the company id in little-endian order, then the data.
std::optional<std::string> ManufacturerHex(GVariant* entries) {
  // An empty dictionary gives no value. Only entry 0 is ever read.
  if (g_variant_n_children(entries) == 0) return std::nullopt;
  guint16 company = 0;
  GVariant* data = nullptr;
  g_variant_get_child(entries, 0, "{qv}", &company, &data);
  std::optional<std::string> hex;
  // A value that is not a byte array leaves the result empty, but its reference is still released
  // below.
  if (g_variant_is_of_type(data, G_VARIANT_TYPE_BYTESTRING)) {
    gsize size = 0;
    const auto* bytes = static_cast<const uint8_t*>(g_variant_get_fixed_array(data, &size, 1));
    // The company id is written low byte first, so 0x1234 becomes bytes 34 12 and the text starts
    // with "3412".
    const uint8_t id[2] = {static_cast<uint8_t>(company & 0xff), static_cast<uint8_t>(company >> 8)};
    hex = Hex(id, 2) + Hex(bytes, size);
  }
  g_variant_unref(data);
  return hex;
}

// Handles both signal shapes. For a removal list it answers only whether the name is present. For
// an added dictionary, the interface's property dictionary goes to the caller through
// `properties`, who then owns that reference; when `properties` is null, it is released here.
bool InterfacesInclude(GVariant* interfaces, const char* name, GVariant** properties) {
  // interfaces: a{sa{sv}} (added) or as (removed)
  if (g_variant_is_of_type(interfaces, G_VARIANT_TYPE_STRING_ARRAY)) {
    gsize count = 0;
    const gchar** names = g_variant_get_strv(interfaces, &count);
    bool found = false;
    for (gsize i = 0; i < count && !found; ++i) found = g_strcmp0(names[i], name) == 0;
    g_free(names);
    return found;
  }
  GVariant* found = g_variant_lookup_value(interfaces, name, G_VARIANT_TYPE_VARDICT);
  if (!found) return false;
  if (properties) {
    *properties = found;
  } else {
    g_variant_unref(found);
  }
  return true;
}

}  // namespace

BluezBluetoothAdapter::BluezBluetoothAdapter(std::string busAddress)
    : worker_(std::make_unique<DBusWorker>("Bluetooth", std::move(busAddress))) {
  // start() is queued rather than called, so it runs on the worker like every other handler.
  worker_->post([this] { start(); });
}

// The constructor only queues start(). worker_->start(adapter) is what gets the worker running,
// and it is handed the shared owner of the adapter.
std::shared_ptr<BluezBluetoothAdapter> BluezBluetoothAdapter::create(std::string busAddress) {
  std::shared_ptr<BluezBluetoothAdapter> adapter(new BluezBluetoothAdapter(std::move(busAddress)));
  adapter->worker_->start(adapter);
  return adapter;
}

BluezBluetoothAdapter::~BluezBluetoothAdapter() { DBusWorker::dispose(std::move(worker_)); }

// state_ is atomic, so the state can be read from any thread while the worker updates it.
CentralManagerState BluezBluetoothAdapter::state() const { return state_.load(); }

void BluezBluetoothAdapter::startDiscovery() {
  // The flag is changed on the worker, like all other adapter state, and applyDemand then acts on
  // it.
  worker_->post([this] {
    wanted_ = true;
    applyDemand();
  });
}

void BluezBluetoothAdapter::stopDiscovery() {
  worker_->post([this] {
    wanted_ = false;
    applyDemand();
  });
}

void BluezBluetoothAdapter::start() {
  if (!worker_->connection()) {
    setUnsupported("no system bus (" + worker_->connectError() + ")");
    return;
  }
  // Receives ObjectManager signals from the service at the root path, covering both
  // InterfacesAdded and InterfacesRemoved.
  worker_->subscribe(kService, kObjectManager, nullptr, "/",
                     [this](const char*, const char*, const char* member, GVariant* parameters) {
                       if (!objectsRead_) return;  // the full read that follows covers it
                       const char* path = nullptr;
                       GVariant* interfaces = nullptr;
                       if (g_strcmp0(member, "InterfacesAdded") == 0 &&
                           g_variant_is_of_type(parameters, G_VARIANT_TYPE("(oa{sa{sv}})"))) {
                         // "&o" borrows the path from parameters, while "@" hands back an owned
                         // reference that is released after the branch.
                         g_variant_get(parameters, "(&o@a{sa{sv}})", &path, &interfaces);
                         objectAdded(path, interfaces);
                       } else if (g_strcmp0(member, "InterfacesRemoved") == 0 &&
                                  g_variant_is_of_type(parameters, G_VARIANT_TYPE("(oas)"))) {
                         g_variant_get(parameters, "(&o@as)", &path, &interfaces);
                         objectRemoved(path, interfaces);
                       }
                       if (interfaces) g_variant_unref(interfaces);
                     });
  // Receives PropertiesChanged from every path of the service. Adapter and device changes are told
  // apart in propertiesChanged.
  worker_->subscribe(kService, kProperties, "PropertiesChanged", nullptr,
                     [this](const char* path, const char*, const char*, GVariant* parameters) {
                       if (objectsRead_) propertiesChanged(path, parameters);
                     });
  worker_->watchName(kService, true, [this](bool present) { serviceChanged(present); });
}

void BluezBluetoothAdapter::serviceChanged(bool present) {
  // Whether the name appeared or vanished, every cached object and any discovery thought to be
  // running are dropped, because a restarted daemon has none of them. While the objects are being
  // read, publish returns early, so no state is reported until readObjects finishes.
  present_ = present;
  objectsRead_ = false;
  adapters_.clear();
  devices_.clear();
  adapter_.clear();
  running_ = false;
  if (!present) {
    publish();
    return;
  }
  readObjects();
}

void BluezBluetoothAdapter::readObjects() {
  worker_->call(kService, "/", kObjectManager, "GetManagedObjects", nullptr,
                "(a{oa{sa{sv}}})", kCallTimeoutMs, [this](GVariant* reply, const GError* error) {
                  // A reply that arrives after the service has gone is dropped. The next
                  // appearance starts a fresh read.
                  if (!present_) return;
                  if (!reply) {
                    setUnsupported("the Bluetooth service did not list its objects (" +
                                   DBusWorker::errorText(error) + ")");
                    return;
                  }
                  GVariant* objects = g_variant_get_child_value(reply, 0);
                  GVariantIter iter;
                  g_variant_iter_init(&iter, objects);
                  const char* path = nullptr;
                  GVariant* interfaces = nullptr;
                  while (g_variant_iter_next(&iter, "{&o@a{sa{sv}}}", &path, &interfaces)) {
                    objectAdded(path, interfaces);
                    g_variant_unref(interfaces);
                  }
                  g_variant_unref(objects);
                  // objectsRead_ is set only after every object has been added, so objectAdded
                  // does not choose an adapter or report sightings for each entry. chooseAdapter
                  // runs once at the end.
                  objectsRead_ = true;
                  chooseAdapter();
                });
}

void BluezBluetoothAdapter::objectAdded(const std::string& path, GVariant* interfaces) {
  GVariant* properties = nullptr;
  if (InterfacesInclude(interfaces, kAdapterInterface, &properties)) {
    Value powered = Lookup(properties, "Powered", G_VARIANT_TYPE_BOOLEAN);
    // An adapter whose Powered property is missing or not a boolean counts as off.
    adapters_[path] = powered && g_variant_get_boolean(powered.value);
    g_variant_unref(properties);
    if (objectsRead_) chooseAdapter();
    return;
  }
  if (InterfacesInclude(interfaces, kDeviceInterface, &properties)) {
    std::optional<int> rssi;
    const bool sighting = updateDevice(path, properties, &rssi);
    g_variant_unref(properties);
    // Sightings are reported only for objects added after the full read.
    if (objectsRead_ && sighting && rssi) reportSighting(path, *rssi);
  }
}

void BluezBluetoothAdapter::objectRemoved(const std::string& path, GVariant* interfaces) {
  // Losing the chosen adapter makes chooseAdapter pick another one, or none.
  if (InterfacesInclude(interfaces, kAdapterInterface, nullptr)) {
    adapters_.erase(path);
    chooseAdapter();
  }
  if (InterfacesInclude(interfaces, kDeviceInterface, nullptr)) devices_.erase(path);
}

void BluezBluetoothAdapter::propertiesChanged(const std::string& path, GVariant* parameters) {
  // Parameters of any other shape are ignored, since the get below assumes this layout.
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv}as)"))) return;
  const char* interface = nullptr;
  GVariant* changed = nullptr;
  g_variant_get(parameters, "(&s@a{sv}@as)", &interface, &changed, nullptr);
  if (g_strcmp0(interface, kAdapterInterface) == 0) {
    auto known = adapters_.find(path);
    Value powered = Lookup(changed, "Powered", G_VARIANT_TYPE_BOOLEAN);
    if (known != adapters_.end() && powered) {
      known->second = g_variant_get_boolean(powered.value);
      // A radio switched off ends its discovery by itself.
      if (path == adapter_ && !known->second) running_ = false;
      // The state is published and demand applied again, so a radio switched back on resumes a
      // discovery that is still wanted.
      publish();
      applyDemand();
    }
  } else if (g_strcmp0(interface, kDeviceInterface) == 0) {
    std::optional<int> rssi;
    if (updateDevice(path, changed, &rssi) && rssi) reportSighting(path, *rssi);
  }
  g_variant_unref(changed);
}

bool BluezBluetoothAdapter::updateDevice(const std::string& path, GVariant* properties,
                                         std::optional<int>* rssi) {
  // operator[] creates an entry for a path not seen before, so a property change for an unknown
  // device starts a record holding only the changed fields.
  Device& device = devices_[path];
  if (Value v = Lookup(properties, "Adapter", G_VARIANT_TYPE_OBJECT_PATH)) {
    device.adapter = g_variant_get_string(v.value, nullptr);
  }
  if (Value v = Lookup(properties, "Address", G_VARIANT_TYPE_STRING)) {
    device.address = g_variant_get_string(v.value, nullptr);
  }
  if (Value v = Lookup(properties, "Name", G_VARIANT_TYPE_STRING)) {
    device.name = g_variant_get_string(v.value, nullptr);
  }
  if (Value v = Lookup(properties, "UUIDs", G_VARIANT_TYPE_STRING_ARRAY)) {
    gsize count = 0;
    const gchar** uuids = g_variant_get_strv(v.value, &count);
    device.uuids.assign(uuids, uuids + count);
    g_free(uuids);
  }
  if (Value v = Lookup(properties, "TxPower", G_VARIANT_TYPE_INT16)) {
    device.txPower = g_variant_get_int16(v.value);
  }
  bool freshData = false;
  if (Value v = Lookup(properties, "ManufacturerData", G_VARIANT_TYPE("a{qv}"))) {
    device.manufacturerData = ManufacturerHex(v.value);
    freshData = true;
  }
  // An RSSI in this batch is what makes a sighting. Its value goes out through rssi.
  if (Value v = Lookup(properties, "RSSI", G_VARIANT_TYPE_INT16)) {
    *rssi = g_variant_get_int16(v.value);
    return true;
  }
  return freshData && rssi->has_value();
}

void BluezBluetoothAdapter::reportSighting(const std::string& path, int rssi) {
  // Only sightings of our own discovery: BlueZ answers the start before
  // the first device it finds.
  if (!wanted_ || !running_) return;
  auto found = devices_.find(path);
  // A sighting with no device record, from another adapter, or without an address is not reported.
  if (found == devices_.end()) return;
  const Device& device = found->second;
  if (device.adapter != adapter_ || device.address.empty()) return;
  Json advertisement = Json::object();
  if (device.name) advertisement[advertisement::kLocalName] = *device.name;
  if (!device.uuids.empty()) advertisement[advertisement::kServiceUUIDs] = device.uuids;
  if (device.manufacturerData) {
    advertisement[advertisement::kManufacturerData] = *device.manufacturerData;
  }
  if (device.txPower) advertisement[advertisement::kTxPowerLevel] = *device.txPower;
  reportDiscovery(Peripheral{device.address, device.name}, advertisement, rssi);
}

void BluezBluetoothAdapter::chooseAdapter() {
  const std::string previous = adapter_;
  // The first entry of adapters_ is chosen. With no adapters, adapter_ becomes empty and publish
  // reports unsupported.
  adapter_ = adapters_.empty() ? std::string() : adapters_.begin()->first;
  // A different radio means the discovery known to be running belonged to the old one.
  if (adapter_ != previous) running_ = false;
  publish();
  applyDemand();
}

void BluezBluetoothAdapter::applyDemand() {
  // changing_ allows only one start or stop at a time. Each completion calls applyDemand again,
  // which catches demand that changed meanwhile. Nothing happens before the objects are read.
  if (changing_ || !objectsRead_) return;
  const bool powered = !adapter_.empty() && adapters_[adapter_];
  // The radio is copied so the replies can tell whether the chosen adapter changed while the calls
  // were out.
  const std::string radio = adapter_;
  if (wanted_ && powered && !running_) {
    changing_ = true;
    // Every advertisement is passed on, so a device heard again in a later
    // scan is seen even when its signal strength has not changed.
    GVariantBuilder filter;
    g_variant_builder_init(&filter, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&filter, "{sv}", "DuplicateData", g_variant_new_boolean(TRUE));
    worker_->call(kService, radio.c_str(), kAdapterInterface, "SetDiscoveryFilter",
                  g_variant_new("(a{sv})", &filter), nullptr, kCallTimeoutMs,
                  [this, radio](GVariant*, const GError*) {
                    // An older daemon without filters still discovers.
                    worker_->call(kService, radio.c_str(), kAdapterInterface, "StartDiscovery",
                                  nullptr, nullptr, kCallTimeoutMs,
                                  [this, radio](GVariant* reply, const GError* error) {
                                    changing_ = false;
                                    // An InProgress error means discovery is already running on
                                    // the adapter, so it counts as started.
                                    const bool started =
                                        reply || DBusWorker::errorName(error) ==
                                                     "org.bluez.Error.InProgress";
                                    // The adapter changed while the start was out. running_ stays
                                    // false, and demand is applied to the new choice.
                                    if (radio != adapter_) return applyDemand();
                                    if (!started) {
                                      discoveryFailed("start", error);
                                      // Not retried until managers ask again.
                                      wanted_ = false;
                                      return;
                                    }
                                    running_ = true;
                                    applyDemand();
                                  });
                  });
  } else if (!wanted_ && running_) {
    changing_ = true;
    // Cleared before the reply arrives, so a failed stop is not tried again unless a later start
    // succeeds.
    running_ = false;
    worker_->call(kService, radio.c_str(), kAdapterInterface, "StopDiscovery", nullptr, nullptr,
                  kCallTimeoutMs, [this](GVariant* reply, const GError* error) {
                    changing_ = false;
                    if (!reply) discoveryFailed("stop", error);
                    applyDemand();
                  });
  }
}

void BluezBluetoothAdapter::discoveryFailed(const char* what, const GError* error) {
  LogPlain(std::string("Bluetooth: discovery did not ") + what + ": " +
           DBusWorker::errorText(error));
}

void BluezBluetoothAdapter::publish() {
  // Before the object read finishes, nothing is published. Afterwards the chosen adapter's Powered
  // flag gives kPoweredOn or kPoweredOff. reportState runs only when the exchange shows a change,
  // so repeated publishes stay silent.
  CentralManagerState next;
  if (!present_) {
    setUnsupported("the Bluetooth service (org.bluez) is not running");
    return;
  }
  if (!objectsRead_) return;
  if (adapter_.empty()) {
    setUnsupported("no Bluetooth adapter");
    return;
  }
  // Clearing the reason lets a later unsupported state log its reason again, even if it is the
  // same as before.
  unsupportedReason_.clear();
  next = adapters_[adapter_] ? CentralManagerState::kPoweredOn : CentralManagerState::kPoweredOff;
  if (state_.exchange(next) != next) reportState(next);
}

void BluezBluetoothAdapter::setUnsupported(const std::string& reason) {
  // The reason is logged only when it differs from the last one, while the state is reported only
  // on the switch into kUnsupported.
  if (reason != unsupportedReason_) {
    unsupportedReason_ = reason;
    LogPlain("Bluetooth: " + reason + "; Bluetooth is unsupported");
  }
  if (state_.exchange(CentralManagerState::kUnsupported) != CentralManagerState::kUnsupported) {
    reportState(CentralManagerState::kUnsupported);
  }
}

}  // namespace kovo

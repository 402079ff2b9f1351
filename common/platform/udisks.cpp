#include "common/platform/udisks.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include "common/platform/programs.h"

namespace velor::platform {

namespace {

constexpr const char* kService = "org.freedesktop.UDisks2";
constexpr const char* kManagerPath = "/org/freedesktop/UDisks2/Manager";
// Every call is bounded. A call polkit may ask the user about waits for the
// answer of the dialog; a format waits for mkfs.
constexpr int kCallMs = 120000;
constexpr int kFormatMs = 600000;
// A new file system shows as udisks2's object once udev has probed it.
constexpr int kObjectWaitMs = 5000;

struct VariantDeleter {
  void operator()(GVariant* v) const {
    if (v) g_variant_unref(v);
  }
};
using Variant = std::unique_ptr<GVariant, VariantDeleter>;

// Options every call carries: polkit may ask the user.
GVariant* Options(std::initializer_list<std::pair<const char*, GVariant*>> extra = {}) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&b, "{sv}", "auth.no_user_interaction", g_variant_new_boolean(FALSE));
  for (const auto& [k, v] : extra) g_variant_builder_add(&b, "{sv}", k, v);
  return g_variant_builder_end(&b);
}

AccessResult FromError(GError* e, const std::string& what) {
  AccessResult r;
  r.error = AccessResult::kFailed;
  if (!e) return r;
  std::string name;
  if (g_dbus_error_is_remote_error(e)) {
    gchar* n = g_dbus_error_get_remote_error(e);
    name = n ? n : "";
    g_free(n);
  }
  // polkit's "not authorised" and a dismissed or cancelled prompt are a refusal.
  if (name.find("NotAuthorized") != std::string::npos || name.find("Cancelled") != std::string::npos ||
      name == "org.freedesktop.DBus.Error.AccessDenied")
    r.error = AccessResult::kDenied;
  else if (name.find("DeviceBusy") != std::string::npos)
    r.error = AccessResult::kBusy;
  else if (name.find("NotSupported") != std::string::npos || name == "org.freedesktop.DBus.Error.ServiceUnknown" ||
           name == "org.freedesktop.DBus.Error.NameHasNoOwner")
    r.error = AccessResult::kUnsupported;  // no udisksd on the bus
  else if (name.find("NotMounted") != std::string::npos)
    r.error = AccessResult::kNone;
  g_dbus_error_strip_remote_error(e);
  r.message = what + ": " + e->message;
  return r;
}

class UdisksAccess : public DiskAccess {
 public:
  UdisksAccess() {
    GError* e = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &e);
    if (address) {
      // A private connection: the shared one would outlive a fork and the library.
      conn_ = g_dbus_connection_new_for_address_sync(
          address,
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, &e);
      g_free(address);
    }
    if (!conn_) {
      bus_error_ = "no system bus: " + std::string(e ? e->message : "?");
    } else {
      g_dbus_connection_set_exit_on_close(conn_, FALSE);
    }
    if (e) g_error_free(e);
  }
  ~UdisksAccess() override {
    if (conn_) {
      g_dbus_connection_close_sync(conn_, nullptr, nullptr);
      g_object_unref(conn_);
    }
  }

  DiskBackend Backend() const override { return DiskBackend::kUdisks; }

  std::optional<VolumeId> Identify(const fs::path& node, uint64_t offset, uint64_t /*size*/) override {
    std::string path;
    if (offset != 0 || !Resolve(node, &path)) return std::nullopt;
    Variant out;
    if (!Call(path, "org.freedesktop.DBus.Properties", "GetAll", g_variant_new("(s)", "org.freedesktop.UDisks2.Block"),
              kCallMs, nullptr, nullptr, &out, "probe " + node.string()))
      return std::nullopt;
    Variant props(g_variant_get_child_value(out.get(), 0));
    VolumeId id;
    auto text = [&](const char* key, std::string* to) {
      Variant v(g_variant_lookup_value(props.get(), key, G_VARIANT_TYPE_STRING));
      if (v) *to = g_variant_get_string(v.get(), nullptr);
    };
    text("IdType", &id.type);
    text("IdVersion", &id.version);
    text("IdLabel", &id.label);
    if (id.type.empty()) return std::nullopt;
    return id;
  }

  std::unique_ptr<BlockDevice> OpenRead(const fs::path& node) override { return OpenMode(node, "r", false, nullptr); }

  AccessResult Unmount(const MountEntry& entry) override {
    const fs::path node = NodeOf(entry);
    std::string path;
    if (AccessResult r = Resolve(node, &path); !r) return r;
    Variant out;
    AccessResult r = Call(path, "org.freedesktop.UDisks2.Filesystem", "Unmount",
                          g_variant_new("(@a{sv})", Options()), kCallMs, nullptr, nullptr, &out,
                          "unmount " + entry.mount_point);
    // The object went between the look-up and the call (udisksd makes a
    // device's objects again as udev tells it of changes): not known yet.
    if (!r && Vanished()) r.error = AccessResult::kNotFound;
    return r;
  }

  std::unique_ptr<BlockDevice> Open(const fs::path& node, bool exclusive, AccessResult* result) override {
    return OpenMode(node, "rw", exclusive, result);
  }

  std::unique_ptr<BlockDevice> OpenMode(const fs::path& node, const char* mode, bool exclusive,
                                        AccessResult* result) {
    AccessResult local;
    AccessResult& r = result ? *result : local;
    std::string path;
    if ((r = Resolve(node, &path)).error != AccessResult::kNone) return nullptr;
    GUnixFDList* fds = nullptr;
    Variant out;
    GVariant* opts = exclusive ? Options({{"flags", g_variant_new_int32(O_EXCL)}}) : Options();
    r = Call(path, "org.freedesktop.UDisks2.Block", "OpenDevice", g_variant_new("(s@a{sv})", mode, opts),
             kCallMs, nullptr, &fds, &out, "open " + node.string());
    if (!r) {
      if (fds) g_object_unref(fds);
      return nullptr;
    }
    gint32 index = -1;
    g_variant_get(out.get(), "(h)", &index);
    GError* e = nullptr;
    const int fd = fds ? g_unix_fd_list_get(fds, index, &e) : -1;
    if (fds) g_object_unref(fds);
    if (fd < 0) {
      r = FromError(e, "open " + node.string());
      if (e) g_error_free(e);
      return nullptr;
    }
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    // The partition table is read again through udisks2: BLKRRPART needs rights
    // the user lacks. The disk's object is the one the handle was opened on.
    auto rescan = [self = self_.lock(), path]() {
      Variant o;
      return self && static_cast<bool>(self->Call(path, "org.freedesktop.UDisks2.Block", "Rescan",
                                    g_variant_new("(@a{sv})", Options()), kCallMs, nullptr, nullptr, &o,
                                    "rescan"));
    };
    BlockDevice::OpenError oe{};
    auto dev = BlockDevice::Adopt(fd, rescan, &oe);
    if (!dev) r = {AccessResult::kFailed, "unusable descriptor for " + node.string()};
    return dev;
  }

  AccessResult Mount(const fs::path& device, uint64_t offset, const fs::path& /*where*/,
                     const std::string& fstype, const std::string& /*options*/, fs::path* root) override {
    if (offset != 0) return {AccessResult::kUnsupported, "udisks2 mounts no image"};
    return OnFilesystem(device, "mount", [&](const std::string& path) {
      Variant out;
      GVariant* opts = fstype.empty() ? Options() : Options({{"fstype", g_variant_new_string(fstype.c_str())}});
      AccessResult r = Call(path, "org.freedesktop.UDisks2.Filesystem", "Mount", g_variant_new("(@a{sv})", opts),
                            kCallMs, nullptr, nullptr, &out, "mount " + device.string());
      if (r) {
        const gchar* p = nullptr;
        g_variant_get(out.get(), "(&s)", &p);
        if (root) *root = p ? p : "";
        return r;
      }
      // The kernel's EBUSY comes back as a plain failure, in libmount's
      // words ("already mounted or mount point busy"): the caller may wait
      // it out.
      if (r.error == AccessResult::kFailed && r.message.find("busy") != std::string::npos)
        r.error = AccessResult::kBusy;
      return r;
    });
  }

  AccessResult Format(const VolumeFormat& spec,
                      const std::function<void(const std::string&)>& on_line) override {
    if (spec.offset != 0) return {AccessResult::kUnsupported, "udisks2 formats no image"};
    if (!MkfsCommand(spec, spec.device, false))
      return {AccessResult::kUnsupported, "no format routine for " + spec.type};
    std::string path;
    if (AccessResult r = Resolve(spec.device, &path); !r) return r;
    if (Expressible(spec)) {
      std::vector<std::pair<const char*, GVariant*>> extra{
          {"update-partition-type", g_variant_new_boolean(FALSE)}};
      if (!spec.label.empty()) extra.push_back({"label", g_variant_new_string(spec.label.c_str())});
      GVariantBuilder b;
      g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
      g_variant_builder_add(&b, "{sv}", "auth.no_user_interaction", g_variant_new_boolean(FALSE));
      for (const auto& [k, v] : extra) g_variant_builder_add(&b, "{sv}", k, v);
      if (on_line) on_line("udisks2: " + spec.type + " on " + spec.device.string());
      Variant out;
      return Call(path, "org.freedesktop.UDisks2.Block", "Format",
                  g_variant_new("(s@a{sv})", spec.type.c_str(), g_variant_builder_end(&b)), kFormatMs,
                  nullptr, nullptr, &out, "format " + spec.device.string());
    }
    return StagedFormat(spec, on_line);
  }

  AccessResult SetLabel(const fs::path& node, const std::string& label) override {
    // A volume formatted a moment ago (the upgrade names the card right
    // after its format) has no Filesystem object until udev and udisksd
    // have probed it.
    return OnFilesystem(node, "label", [&](const std::string& path) {
      Variant out;
      return Call(path, "org.freedesktop.UDisks2.Filesystem", "SetLabel",
                  g_variant_new("(s@a{sv})", label.c_str(), Options()), kCallMs, nullptr, nullptr, &out,
                  "label " + node.string());
    });
  }

  void SetSelf(const std::shared_ptr<UdisksAccess>& self) { self_ = self; }

 private:
  // udisks2's own format runs mkfs with its defaults: only a request those
  // defaults meet goes to it. The FAT size mkfs.fat picks by itself is FAT32
  // from 512 MiB up and FAT16 below (down to the sizes of small cards).
  static bool Expressible(const VolumeFormat& spec) {
    if (spec.cluster_bytes != 0) return false;
    if (spec.type != "vfat" || spec.fat_bits == 0) return true;
    const uint64_t size = spec.size ? spec.size : DeviceSize(spec.device);
    if (size == 0) return false;
    constexpr uint64_t kMiB = 1024 * 1024;
    if (spec.fat_bits == 32) return size >= 512 * kMiB;
    if (spec.fat_bits == 16) return size >= 64 * kMiB && size < 512 * kMiB;
    return false;
  }
  static uint64_t DeviceSize(const fs::path& node) {
    const std::string name = node.filename().string();
    std::error_code ec;
    const fs::path sys = GetBlockTables().sysfs / "class" / "block" / name / "size";
    if (!fs::exists(sys, ec)) return 0;
    std::ifstream in(sys);
    uint64_t sectors = 0;
    in >> sectors;
    return sectors * 512;
  }

  // What udisks2's format cannot be told (FAT size, cluster size): mkfs
  // writes into a private sparse image of the volume's size, and what it
  // wrote goes onto the volume through the exclusive descriptor, so that the
  // volume ends as mkfs run on it would leave it.
  AccessResult StagedFormat(const VolumeFormat& spec, const std::function<void(const std::string&)>& on_line) {
    AccessResult r;
    auto dev = Open(spec.device, true, &r);
    if (!dev) return r;
    char pattern[] = "/tmp/velor-mkfs-XXXXXX";
    const char* dir = ::mkdtemp(pattern);
    if (!dir) return {AccessResult::kFailed, "no staging folder"};
    const fs::path image = fs::path(dir) / "volume.img";
    std::error_code ec;
    auto cleanup = [&] { fs::remove_all(dir, ec); };
    {
      const int fd = ::open(image.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(dev->SizeBytes())) != 0) {
        if (fd >= 0) ::close(fd);
        cleanup();
        return {AccessResult::kFailed, "no staging image"};
      }
      ::close(fd);
    }
    VolumeFormat staged = spec;
    staged.whole_disk = false;
    staged.size = 0;
    const auto argv = MkfsCommand(staged, image, false);
    const int rc = argv ? RunProgram(*argv, on_line) : -1;
    if (rc != 0) {
      cleanup();
      return {rc < 0 ? AccessResult::kUnsupported : AccessResult::kFailed, "mkfs ended with " + std::to_string(rc)};
    }
    const bool copied = CopyWritten(image, *dev);
    cleanup();
    if (!copied || !dev->Flush()) return {AccessResult::kFailed, "writing " + spec.device.string() + " failed"};
    return {};
  }

  static bool CopyWritten(const fs::path& image, BlockDevice& dev) {
    const int fd = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::vector<char> buf(1 << 20);
    const off_t end = ::lseek(fd, 0, SEEK_END);
    bool ok = true;
    for (off_t pos = 0; ok && pos < end;) {
      const off_t data = ::lseek(fd, pos, SEEK_DATA);
      if (data < 0) break;  // only a hole is left
      off_t hole = ::lseek(fd, data, SEEK_HOLE);
      if (hole < 0) hole = end;
      for (off_t at = data; ok && at < hole;) {
        const size_t n = static_cast<size_t>(std::min<off_t>(static_cast<off_t>(buf.size()), hole - at));
        const ssize_t got = ::pread(fd, buf.data(), n, at);
        ok = got > 0 && dev.WriteAt(static_cast<uint64_t>(at), buf.data(), static_cast<uint64_t>(got));
        at += got > 0 ? got : 0;
      }
      pos = hole;
    }
    ::close(fd);
    return ok;
  }

  static fs::path NodeOf(const MountEntry& m) {
    if (!m.source.empty() && m.source[0] == '/') return m.source;
    std::error_code ec;
    const fs::path dir = fs::canonical(GetBlockTables().sysfs / "dev" / "block" /
                                           (std::to_string(m.major) + ":" + std::to_string(m.minor)),
                                       ec);
    return ec ? fs::path() : GetBlockTables().dev / dir.filename();
  }

  AccessResult Resolve(const fs::path& node, std::string* path) {
    GVariantBuilder spec;
    g_variant_builder_init(&spec, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&spec, "{sv}", "path", g_variant_new_string(node.c_str()));
    GVariantBuilder none;
    g_variant_builder_init(&none, G_VARIANT_TYPE("a{sv}"));
    Variant out;
    AccessResult r = Call(kManagerPath, "org.freedesktop.UDisks2.Manager", "ResolveDevice",
                          g_variant_new("(@a{sv}@a{sv})", g_variant_builder_end(&spec), g_variant_builder_end(&none)),
                          kCallMs, nullptr, nullptr, &out, "find " + node.string());
    if (!r) return r;
    GVariantIter* it = nullptr;
    const gchar* first = nullptr;
    g_variant_get(out.get(), "(ao)", &it);
    if (it && g_variant_iter_next(it, "&o", &first)) *path = first;
    if (it) g_variant_iter_free(it);
    if (path->empty()) return {AccessResult::kNotFound, "udisks2 does not know " + node.string()};
    return {};
  }

  // Runs op on the volume's Filesystem object as soon as there is one: a new
  // file system becomes one once udev has probed the volume, and the object
  // may go and come again while udev handles a new table. Gives up when udev
  // has nothing left to handle and the volume still shows no file system, or
  // after kObjectWaitMs.
  AccessResult OnFilesystem(const fs::path& device, const std::string& what,
                            const std::function<AccessResult(const std::string&)>& op) {
    // Waiting for udev and udisksd is real time, whatever clock the caller keeps.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kObjectWaitMs);
    int idle = 0;
    for (;;) {
      std::string path;
      AccessResult r = Resolve(device, &path);
      if (r && HasFilesystem(path)) {
        r = op(path);
        if (r || !Vanished()) return r;
      }
      std::error_code ec;
      idle = r && !fs::exists("/run/udev/queue", ec) ? idle + 1 : 0;
      if (std::chrono::steady_clock::now() >= until || idle > 10)
        return r ? AccessResult{AccessResult::kNotFound, "no file system to " + what + " on " + device.string()} : r;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  bool HasFilesystem(const std::string& path) {
    Variant out;
    if (!Call(path, "org.freedesktop.DBus.Properties", "GetAll",
              g_variant_new("(s)", "org.freedesktop.UDisks2.Filesystem"), 5000, nullptr, nullptr, &out, ""))
      return false;
    Variant props(g_variant_get_child_value(out.get(), 0));
    return g_variant_n_children(props.get()) > 0;
  }

  // The last call failed because its object (or interface) was gone.
  bool Vanished() const {
    return last_error_ == "org.freedesktop.DBus.Error.UnknownObject" ||
           last_error_ == "org.freedesktop.DBus.Error.UnknownMethod" ||
           last_error_ == "org.freedesktop.DBus.Error.UnknownInterface";
  }

  AccessResult Call(const std::string& path, const char* iface, const char* method, GVariant* params,
                    int timeout_ms, GUnixFDList* in_fds, GUnixFDList** out_fds, Variant* out,
                    const std::string& what) {
    if (!conn_) {
      if (params) g_variant_unref(g_variant_ref_sink(params));
      return {AccessResult::kUnsupported, bus_error_};
    }
    GError* e = nullptr;
    GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
        conn_, kService, path.c_str(), iface, method, params, nullptr,
        G_DBUS_CALL_FLAGS_ALLOW_INTERACTIVE_AUTHORIZATION, timeout_ms, in_fds, out_fds, nullptr, &e);
    last_error_.clear();
    if (!reply) {
      if (e && g_dbus_error_is_remote_error(e)) {
        gchar* n = g_dbus_error_get_remote_error(e);
        last_error_ = n ? n : "";
        g_free(n);
      }
      AccessResult r = FromError(e, what);
      if (e) g_error_free(e);
      return r;
    }
    out->reset(reply);
    return {};
  }

  GDBusConnection* conn_ = nullptr;
  std::string bus_error_;
  std::string last_error_;
  std::weak_ptr<UdisksAccess> self_;
};

}  // namespace

std::shared_ptr<DiskAccess> MakeUdisksAccess() {
  auto access = std::make_shared<UdisksAccess>();
  access->SetSelf(access);
  return access;
}

}  // namespace velor::platform

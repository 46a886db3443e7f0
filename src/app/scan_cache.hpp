// The results of the latest large-file and duplicate scans, kept in memory under their
// scan ids so that later filter and delete calls can work on them without a new walk.
#pragma once

#include <any>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>

#include "app/app_error.hpp"

namespace velundra {

enum class ScanKind : uint8_t { LargeFiles, Duplicates };

struct CachedScan {
  std::any result;  // std::shared_ptr<const T> of the kind's result type
  uint64_t scanId = 0;
  ScanKind kind = ScanKind::LargeFiles;
};

class ScanResultCache {
 public:
  static constexpr size_t kPerKind = 3;

  // Stores a finished result and returns its new id; the oldest result of the same kind
  // goes when more than three of that kind are held.
  template <class T>
  uint64_t store(ScanKind kind, T result) {
    return store_erased(kind, std::any(std::shared_ptr<const T>(std::make_shared<T>(std::move(result)))));
  }

  // A copy of the result stored under that id and kind, if it is still held and of type T.
  template <class T>
  std::optional<T> lookup(ScanKind kind, uint64_t scanId) const {
    std::lock_guard lock(mu_);
    const CachedScan* entry = find(kind, scanId);
    if (!entry) return std::nullopt;
    const auto* held = std::any_cast<std::shared_ptr<const T>>(&entry->result);
    if (!held || !*held) return std::nullopt;
    return T(**held);
  }

  // Puts a new result in place of the entry of that id and kind; dropped when the entry
  // is gone. The entry keeps its id and place.
  template <class T>
  void replace(ScanKind kind, uint64_t scanId, T result) {
    replace_erased(kind, scanId, std::any(std::shared_ptr<const T>(std::make_shared<T>(std::move(result)))));
  }

  uint64_t last_scan_id() const;
  size_t size() const;

 private:
  uint64_t store_erased(ScanKind kind, std::any result);
  void replace_erased(ScanKind kind, uint64_t scanId, std::any result);
  const CachedScan* find(ScanKind kind, uint64_t scanId) const;

  mutable std::mutex mu_;
  std::list<CachedScan> scans_;  // oldest first
  uint64_t lastScanId_ = 0;
};

// The answer of a filter or delete call whose scan is no longer held.
AppError scan_expired();

}  // namespace velundra

/*
 * Keeps up to kPerKind results of each scan kind in one oldest-first list under mu_. The typed
 * templates wrap each result as a shared pointer in std::any, and these functions store, replace
 * and find entries by id and kind.
 */
#include "app/scan_cache.hpp"

namespace velundra {

uint64_t ScanResultCache::store_erased(ScanKind kind, std::any result) {
  // The old results released here are freed after the lock is let go.
  std::list<CachedScan> evicted;
  std::lock_guard lock(mu_);
  const uint64_t id = lastScanId_ == UINT64_MAX ? UINT64_MAX : lastScanId_ + 1;
  lastScanId_ = id;
  scans_.push_back(CachedScan{std::move(result), id, kind});
  size_t count = 0;
  for (const auto& s : scans_) count += s.kind == kind ? 1 : 0;
  // With three LargeFiles held, a fourth makes count 4, so the oldest LargeFiles entry moves out
  // and the loop stops at 3; Duplicates entries are passed by.
  for (auto it = scans_.begin(); count > kPerKind && it != scans_.end();) {
    if (it->kind == kind) {
      auto next = std::next(it);
      evicted.splice(evicted.end(), scans_, it);
      it = next;
      --count;
    } else {
      ++it;
    }
  }
  return id;
}

void ScanResultCache::replace_erased(ScanKind kind, uint64_t scanId, std::any result) {
  std::lock_guard lock(mu_);
  for (auto& s : scans_) {
    if (s.scanId == scanId && s.kind == kind) {
      // The old result leaves in the parameter and is freed after the lock is let go; without a
      // match the new one is dropped.
      std::swap(s.result, result);
      return;
    }
  }
}

// Callers must hold mu_, as lookup does.
const CachedScan* ScanResultCache::find(ScanKind kind, uint64_t scanId) const {
  for (const auto& s : scans_) {
    if (s.scanId == scanId && s.kind == kind) return &s;
  }
  return nullptr;
}

uint64_t ScanResultCache::last_scan_id() const {
  std::lock_guard lock(mu_);
  return lastScanId_;
}

size_t ScanResultCache::size() const {
  std::lock_guard lock(mu_);
  return scans_.size();
}

AppError scan_expired() { return app_error("scan_expired", "这次扫描已经过期，请重新扫描。"); }

}  // namespace velundra

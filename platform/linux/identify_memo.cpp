/*
 * A mutex-guarded map from device key and command byte to the answer kept for them. Callers build
 * the key with KeyOf, try Find and call Keep after asking the drive. Entries are never removed; a
 * new disk sequence number simply leads to a new key.
 */
#include "platform/linux/identify_memo.h"

#include "platform/linux/sysfs.h"

namespace platform::linux_backend {

IdentifyMemo& IdentifyMemo::Instance() {
  static IdentifyMemo memo;
  return memo;
}

std::optional<std::string> IdentifyMemo::KeyOf(const std::string& sysBlockDir, dev_t dev) {
  const auto seq = ReadAttribute(sysBlockDir + "/diskseq");
  if (!seq || seq->empty() || dev == 0) return std::nullopt;
  return sysBlockDir + "|" + std::to_string(dev) + "|" + *seq;
}

std::optional<IdentifyAnswer> IdentifyMemo::Find(const std::string& key, std::uint8_t command) const {
  std::lock_guard lock(mutex_);
  const auto it = answers_.find({key, command});
  if (it == answers_.end()) return std::nullopt;
  // The answer is copied while the lock is held, so a later Keep cannot change it under the
  // caller.
  return it->second;
}

void IdentifyMemo::Keep(const std::string& key, std::uint8_t command, const IdentifyAnswer& answer) {
  std::lock_guard lock(mutex_);
  answers_[{key, command}] = answer;
}

}  // namespace platform::linux_backend

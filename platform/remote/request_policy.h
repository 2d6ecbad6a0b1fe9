#pragma once
// What the helper forwards on a device handle: read-only control codes only, a SCSI
// pass-through only when it carries an INQUIRY, and ATA commands only when the ATA
// command policy allows them. Everything else is refused with ERROR_ACCESS_DENIED.
#include <cstdint>
#include <set>
#include <span>

namespace platform::remote {

// ERROR_SUCCESS when the request may be forwarded, else the error to answer with.
[[nodiscard]] std::uint32_t CheckControlRequest(std::uint32_t code, std::span<const std::uint8_t> in);

// A removal may name only a disk the helper listed itself, or the device it told the
// caller sits directly above one: never a node further up (a controller or a hub), nor a
// number it never gave out.
[[nodiscard]] bool MayEject(std::uint32_t devInst, const std::set<std::uint32_t>& listedDisks,
                            const std::set<std::uint32_t>& parentsOfListedDisks);

}  // namespace platform::remote

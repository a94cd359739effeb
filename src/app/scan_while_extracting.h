// The extraction's bytes handed to the scan as they are decoded: the one
// place that joins the two rooms, which know nothing of each other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "dump/scan.h"
#include "zip/decode.h"

namespace tollmark {

// Lends the scan's memory to the decoder and scans each piece it fills.
class ScanWhileExtracting final : public DecodedReader {
 public:
  explicit ScanWhileExtracting(FedScan& scan) : scan_(scan) {}
  void expect(uint64_t size) override { scan_.expect(size); }
  std::span<char> room() override { return scan_.room(); }
  void take(size_t size) override { scan_.take(size); }

 private:
  FedScan& scan_;
};

}  // namespace tollmark

// The test city's KVTEST3 record in the battery save's extra block, laid over a record of
// its real size (see RunTestCityRecord).
#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  kvfuzz::RunTestCityRecord(data, size);
  return 0;
}

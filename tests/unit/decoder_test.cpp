#include <gtest/gtest.h>

#include <cstring>

#include "fli/decoder.h"
#include "fli/writer.h"
#include "platform/machine.h"
#include "support/fake_machine.h"

namespace tw {
namespace {

TEST(DecodeFrame, EmptyShownFrameWaitsOnceForRetrace) {
    fake_reset();
    const auto record = fliw::frame({});
    decode_frame(&screen, record.data(), static_cast<std::uint32_t>(record.size()), 1);
    EXPECT_EQ(fake().retrace_reads, 1);
}

}  // namespace
}  // namespace tw

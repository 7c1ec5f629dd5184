// The cameras the RAW decoder supports, as the service lists them.
#include <gtest/gtest.h>

#include <algorithm>

#include "imaging/io/RawDecoder.hpp"

namespace quarel {
namespace {

TEST(RawCameras, ListsEveryCameraAsMakerAndModel) {
    const std::vector<std::string>& cameras = RawDecoder::supportedCameras();
    // LibRaw 0.20 knows about 1,100 cameras; a much shorter list means entries were lost.
    EXPECT_GT(cameras.size(), 1000u);
    EXPECT_TRUE(std::all_of(cameras.begin(), cameras.end(),
                            [](const std::string& name) { return name.find(' ') != std::string::npos; }));
    EXPECT_TRUE(std::any_of(cameras.begin(), cameras.end(),
                            [](const std::string& name) { return name.rfind("Canon EOS", 0) == 0; }));
    EXPECT_FALSE(RawDecoder::supportedDecoderVersions().front().empty());
}

}  // namespace
}  // namespace quarel

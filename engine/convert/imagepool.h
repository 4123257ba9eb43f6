// SPDX-License-Identifier: MIT
// The element images of one composed page, drawn ahead on a few threads while the page is made.
#pragma once

#include "elementimage.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vopplet::pdfcompose {

// The images are drawn in paint order while the page takes them one by one. Together they keep
// within the budget: an image takes its share before it is drawn and, once drawn, gives back all
// but what it keeps for the page (its pixels, deflated where large and either a tile or beyond a
// quarter of the budget with the images kept before it: deflating costs time, which only memory
// is worth); shares are taken in paint order, so the image the page waits for never waits for one
// after it.
class ImagePool {
public:
    struct Job {
        std::string id;
        // For an element drawn over what lies behind it: the parts of the page before it.
        std::shared_ptr<const std::vector<std::string>> behind;
        PlannedImage planned;
        bool done = false;
        std::exception_ptr failure;
    };

    ImagePool(std::vector<Job>& jobs, const std::string& wrapped, const std::filesystem::path& svg, std::uint64_t budget,
              int threads);
    ~ImagePool();

    ImagePool(const ImagePool&) = delete;
    ImagePool& operator=(const ImagePool&) = delete;

    // The image of job `index`, once drawn; rethrows what drawing it threw.
    ElementImage& take(std::size_t index);

    // Job `index`'s image is on the page, which keeps it until it is written.
    void release(std::size_t index);

private:
    void work();

    std::vector<Job>& jobs_;
    const std::string& wrapped_;
    const std::filesystem::path& svg_;
    const std::uint64_t budget_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t next_ = 0;
    std::uint64_t in_use_ = 0;
    std::uint64_t kept_ = 0;  // by the images drawn
    std::size_t unpainted_ = 0;  // taken by a thread and not yet on the page
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace vopplet::pdfcompose

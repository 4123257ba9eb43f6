// SPDX-License-Identifier: MIT
#include "imagepool.h"

#include <cairo.h>

#include <algorithm>

namespace vopplet::pdfcompose {

ImagePool::ImagePool(std::vector<Job>& jobs, const std::string& wrapped, const std::filesystem::path& svg,
                     std::uint64_t budget, int threads)
    : jobs_(jobs), wrapped_(wrapped), svg_(svg), budget_(budget)
{
    const int count = std::max(1, std::min<int>(threads, int(jobs.size())));
    for (int t = 0; t < count; ++t)
        threads_.emplace_back([this] { work(); });
}

ImagePool::~ImagePool()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    for (std::thread& thread : threads_)
        thread.join();
}

ElementImage& ImagePool::take(std::size_t index)
{
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return jobs_[index].done; });
    if (jobs_[index].failure)
        std::rethrow_exception(jobs_[index].failure);
    return jobs_[index].image;
}

void ImagePool::release(std::size_t index)
{
    {
        std::lock_guard lock(mutex_);
        ElementImage& image = jobs_[index].image;
        const std::uint64_t kept = std::uint64_t(cairo_image_surface_get_stride(image.surface.get())) *
                                   std::uint64_t(cairo_image_surface_get_height(image.surface.get()));
        image.surface.reset();
        in_use_ -= image.bytes - std::min(kept, image.bytes);
        --unpainted_;
    }
    changed_.notify_all();
}

void ImagePool::work()
{
    for (;;) {
        std::size_t index;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] {
                return stopping_ || next_ >= jobs_.size() || unpainted_ == 0 || in_use_ + jobs_[next_].image.bytes <= budget_;
            });
            if (stopping_ || next_ >= jobs_.size())
                return;
            index = next_++;
            in_use_ += jobs_[index].image.bytes;
            ++unpainted_;
        }
        Job& job = jobs_[index];
        std::exception_ptr failure;
        try {
            draw_element(wrapped_, svg_, job.id, job.grid, job.backdrop ? &*job.backdrop : nullptr, job.image);
        } catch (...) {
            failure = std::current_exception();
        }
        {
            std::lock_guard lock(mutex_);
            job.failure = failure;
            job.done = true;
        }
        changed_.notify_all();
    }
}

}  // namespace vopplet::pdfcompose

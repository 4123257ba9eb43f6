// SPDX-License-Identifier: MIT
#include "imagepool.h"

#include <cairo.h>

#include <algorithm>
#include <new>
#include <system_error>

namespace vopplet::pdfcompose {

ImagePool::ImagePool(std::vector<Job>& jobs, const std::string& wrapped, const std::filesystem::path& svg,
                     std::uint64_t budget, int threads)
    : jobs_(jobs), wrapped_(wrapped), svg_(svg), budget_(budget)
{
    // No more threads than images the budget holds at once: each thread's stack takes memory too.
    std::vector<std::uint64_t> sizes;
    for (const Job& job : jobs)
        sizes.push_back(job.planned.image.bytes);
    std::sort(sizes.begin(), sizes.end());
    std::uint64_t together = 0;
    int at_once = 0;
    for (std::uint64_t size : sizes) {
        if (together + size > budget && at_once > 0)
            break;
        together += size;
        ++at_once;
    }
    // And no more than half the budget holds in address space: a thread takes its stack and,
    // with glibc, a heap of its own reserved at 64 MiB, which a worker's address-space limit counts.
    constexpr std::uint64_t thread_address_space = std::uint64_t{72} << 20;
    const std::uint64_t extra_threads = budget / 2 / thread_address_space;
    const int count = std::max(1, std::min({threads, at_once, int(std::min<std::uint64_t>(extra_threads + 1, 1024))}));
    for (int t = 0; t < count; ++t) {
        try {
            threads_.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
            // No room for another thread's stack: the ones there are draw every image.
            if (threads_.empty())
                throw std::bad_alloc();
            break;
        }
    }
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
    return jobs_[index].planned.image;
}

void ImagePool::release(std::size_t index)
{
    {
        std::lock_guard lock(mutex_);
        (void)index;
        --unpainted_;
    }
    changed_.notify_all();
}

void ImagePool::work()
{
    for (;;) {
        std::size_t index;
        bool pack = false;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] {
                return stopping_ || next_ >= jobs_.size() || unpainted_ == 0 ||
                       in_use_ + jobs_[next_].planned.image.bytes <= budget_;
            });
            if (stopping_ || next_ >= jobs_.size())
                return;
            index = next_++;
            in_use_ += jobs_[index].planned.image.bytes;
            ++unpainted_;
            const PlannedImage& p = jobs_[index].planned;
            pack = p.tile || kept_ + 4 * std::uint64_t(p.grid.width()) * std::uint64_t(p.grid.height()) > budget_ / 4;
        }
        Job& job = jobs_[index];
        std::exception_ptr failure;
        try {
            draw_element(wrapped_, svg_, job.id, job.behind.get(), job.planned, pack);
        } catch (...) {
            failure = std::current_exception();
        }
        {
            std::lock_guard lock(mutex_);
            const ElementImage& image = job.planned.image;
            in_use_ -= image.bytes - std::min(image.kept_bytes(), image.bytes);
            kept_ += image.kept_bytes();
            job.failure = failure;
            job.done = true;
        }
        changed_.notify_all();
    }
}

}  // namespace vopplet::pdfcompose

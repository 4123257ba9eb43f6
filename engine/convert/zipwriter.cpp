// SPDX-License-Identifier: MIT
#include "zipwriter.h"

#include "files.h"

#include <zip.h>
#include <zlib.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>

namespace vopplet {

namespace {

// Frees the text an error holds, not the struct, so it fits errors on the stack.
struct ZipErrorFini {
    void operator()(zip_error_t* error) const { zip_error_fini(error); }
};
struct ZipSourceFree {
    void operator()(zip_source_t* source) const { zip_source_free(source); }
};
// Drops an archive without writing it, which is what an exception before zip_close needs.
struct ZipDiscard {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using ZipSourcePtr = std::unique_ptr<zip_source_t, ZipSourceFree>;
using ZipPtr = std::unique_ptr<zip_t, ZipDiscard>;
struct MallocFree {
    void operator()(void* block) const { std::free(block); }
};

[[noreturn]] void throw_zip_error(const zip_error_t* error, const char* what)
{
    // zip_error_strerror wants a non-const error, and keeps its text in it.
    zip_error_t copy;
    zip_error_init(&copy);
    zip_error_set(&copy, zip_error_code_zip(error), zip_error_code_system(error));
    std::unique_ptr<zip_error_t, ZipErrorFini> owned(&copy);
    // Running out of memory keeps its own exception type, so callers can tell it from a zip
    // failure.
    if (zip_error_code_zip(error) == ZIP_ER_MEMORY)
        throw std::bad_alloc();
    throw std::runtime_error(std::string(what) + ": " + zip_error_strerror(&copy));
}

// The member's bytes, in a block libzip takes over once added.
struct Block {
    // Allocated with realloc because libzip releases the block with free().
    std::unique_ptr<void, MallocFree> data;
    std::size_t size = 0;
};

Block read_member(const OutputTarget& source)
{
    // Cleared so that an open that fails without setting errno is reported as ENOENT, not as some
    // older error.
    errno = 0;
    // With the folder held open, only the file name is looked up in it; otherwise the full path is
    // opened.
    UniqueFile file(source.folder() ? source.folder()->open_for_reading(source.path().filename())
                                    : [&] {
                                          bool not_regular = false;
                                          return open_regular_file(source.path(), not_regular);
                                      }());
    if (!file)
        throw_errno(errno ? errno : ENOENT, source.path());
    Block block;
    std::size_t capacity = 0;
    char buffer[65536];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0;) {
        if (block.size + got > capacity) {
            // Doubling keeps the copying down: full reads of 65536 bytes take the capacity to
            // 65536, 131072, then 262144 for the third.
            capacity = std::max(capacity * 2, block.size + got);
            void* grown = std::realloc(block.data.get(), capacity);
            if (!grown)
                throw std::bad_alloc();
            // realloc has already dealt with the old block, so it is let go before reset, which
            // would free it again. When realloc fails, the old block is still owned and gets
            // freed.
            block.data.release();
            block.data.reset(grown);
        }
        std::memcpy(static_cast<char*>(block.data.get()) + block.size, buffer, got);
        block.size += got;
    }
    // fread returns 0 both at the end and on an error; only ferror tells them apart.
    if (std::ferror(file.get()))
        throw_errno(errno ? errno : EIO, source.path());
    return block;
}

// The finished archive's bytes, read back from the buffer source it was written into.
std::string archive_bytes(zip_source_t* source)
{
    if (zip_source_open(source) < 0)
        throw_zip_error(zip_source_error(source), "zip not written");
    std::string bytes;
    char buffer[65536];
    for (zip_int64_t got; (got = zip_source_read(source, buffer, sizeof buffer)) > 0;)
        bytes.append(buffer, static_cast<std::size_t>(got));
    // The loop ends on 0 (end) as on -1 (failure), so the source's error decides which it was.
    const bool failed = zip_error_code_zip(zip_source_error(source)) != ZIP_ER_OK;
    zip_source_close(source);
    if (failed)
        throw_zip_error(zip_source_error(source), "zip not written");
    return bytes;
}

}  // namespace

std::string zip_writer_version()
{
    return std::string("libzip ") + zip_libzip_version() + ", zlib " + zlibVersion();
}

void write_zip(const OutputTarget& target, const std::vector<ZipMember>& members)
{
    // libzip makes no file of an archive without members.
    if (members.empty())
        throw std::runtime_error("nothing to put in the zip");
    zip_error_t error;
    zip_error_init(&error);
    std::unique_ptr<zip_error_t, ZipErrorFini> owned_error(&error);
    // Starts as an empty buffer that grows as the archive is written into it.
    ZipSourcePtr buffer(zip_source_buffer_create(nullptr, 0, 0, &error));
    if (!buffer)
        throw_zip_error(&error, "zip not made");
    // The archive frees its source when it is closed; this keeps the written bytes for reading back.
    zip_source_keep(buffer.get());
    ZipPtr archive(zip_open_from_source(buffer.get(), ZIP_TRUNCATE, &error));
    if (!archive)
        throw_zip_error(&error, "zip not made");
    for (const ZipMember& member : members) {
        Block block = read_member(member.source);
        // The last argument makes libzip free the block, but only once the source exists; until
        // the check below has passed, block still owns it.
        zip_source_t* source = zip_source_buffer(archive.get(), block.data.get(), block.size, 1);
        if (!source)
            throw_zip_error(zip_get_error(archive.get()), "zip not made");
        block.data.release();  // the source frees it now
        // ZIP_FL_OVERWRITE lets a later member replace an earlier one of the same name instead of
        // failing.
        const zip_int64_t index =
            zip_file_add(archive.get(), member.name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
        if (index < 0) {
            // A successful add hands the source to the archive; after a failed one it is still
            // ours to free.
            zip_source_free(source);
            throw_zip_error(zip_get_error(archive.get()), "zip not made");
        }
        // The final 0 asks for the method's default compression level.
        if (zip_set_file_compression(archive.get(), static_cast<zip_uint64_t>(index),
                                     member.compress ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0) < 0)
            throw_zip_error(zip_get_error(archive.get()), "zip not made");
    }
    // The compressing and writing happen here, not in the loop. A failed close leaves the archive
    // open, so ZipPtr still discards it.
    if (zip_close(archive.get()) < 0)
        throw_zip_error(zip_get_error(archive.get()), "zip not written");
    archive.release();  // closed, and freed by the close

    const std::string bytes = archive_bytes(buffer.get());
    // Created only once the whole archive is in memory, so no failure above touches the target's
    // folder.
    TempFile temp(target);
    errno = 0;
    if (std::fwrite(bytes.data(), 1, bytes.size(), temp.file()) != bytes.size())
        throw_errno(errno ? errno : EIO, temp.target());
    // Closes the stream, which can still report a failed write, then renames; a throw before that
    // leaves the removal to temp's destructor.
    temp.commit();
}

}  // namespace vopplet

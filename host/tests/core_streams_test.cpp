// Tests of the host streams: capabilities, seeks, writes past the end, file and folder access, adapters.
#include <dravel/Error.h>
#include <dravel/Factories.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

using dravel::SeekOrigin;
using dravel::StreamAccessCapability;
using dravel::StreamAccessFactory;

namespace {

// Fixture that gives each test a fresh scratch folder holding an empty "sub" folder. The folder's
// name joins the process id and the test name, so runs in different processes and different tests
// never share a folder. TearDown deletes it after the test.
class CoreStreams : public ::testing::Test {
protected:
    void SetUp() override
    {
        // For example, with pid 1234 the CapabilitiesPerFactory test works in
        // <temp>/core_streams_1234_CapabilitiesPerFactory.
        m_folder = std::filesystem::temp_directory_path() /
                   ("core_streams_" + std::to_string(::getpid()) + "_" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clearing the folder first means files left by an earlier run with the same pid and test
        // name cannot show through.
        std::filesystem::remove_all(m_folder);
        // Creates m_folder and its "sub" folder in one call; the folder-storage test writes
        // sub/data.tif into it.
        std::filesystem::create_directories(m_folder / "sub");
    }
    void TearDown() override { std::filesystem::remove_all(m_folder); }

    // Writes content in binary mode to a file under the folder and returns the full path. The
    // temporary ofstream closes at the end of its statement, so the bytes are on disk before the
    // path is used. A name starting with "../" puts the file beside the folder, so TearDown will
    // not remove it.
    std::string file(const std::string& name, const std::string& content)
    {
        const auto path = m_folder / name;
        std::ofstream(path, std::ios::binary) << content;
        return path.string();
    }

    std::filesystem::path m_folder;
};

// Reads at most 64 bytes from the current position, then shrinks the string to the count that
// read() returned. This is enough for the short contents used here; longer content would be cut
// off.
std::string readAll(dravel::StreamAccess& stream)
{
    std::string text(64, '\0');
    text.resize(stream.read(text.size(), text.data()));
    return text;
}

// Builds a set holding exactly the listed flags. EXPECT_EQ then compares whole sets, so it catches
// an extra flag as well as a missing one.
dravel::StreamAccessCapabilitySet caps(std::initializer_list<StreamAccessCapability> flags)
{
    dravel::StreamAccessCapabilitySet set;
    for (auto flag : flags) set.set(flag);
    return set;
}

} // namespace

TEST_F(CoreStreams, CapabilitiesPerFactory)
{
    const std::string path = file("a.bin", "abc");
    // A read-only file reports READ and SEEK but not WRITE.
    EXPECT_EQ(StreamAccessFactory::openFileRead(path)->capabilities(),
              caps({StreamAccessCapability::READ, StreamAccessCapability::SEEK}));
    // w.bin and rw.bin do not exist yet, so the write factories must create the files they open.
    EXPECT_EQ(StreamAccessFactory::openFileWrite((m_folder / "w.bin").string())->capabilities(),
              caps({StreamAccessCapability::WRITE, StreamAccessCapability::SEEK}));
    EXPECT_EQ(StreamAccessFactory::openFile((m_folder / "rw.bin").string())->capabilities(),
              caps({StreamAccessCapability::READ, StreamAccessCapability::WRITE, StreamAccessCapability::SEEK}));
    const auto memoryCaps = caps({StreamAccessCapability::READ, StreamAccessCapability::WRITE,
                                  StreamAccessCapability::SEEK, StreamAccessCapability::MEMORY_ACCESS});
    EXPECT_EQ(StreamAccessFactory::createInMemory()->capabilities(), memoryCaps);
    // A copy in memory gets all four flags, even when it is copied from a read-only source.
    EXPECT_EQ(StreamAccessFactory::copyInMemory(StreamAccessFactory::openFileRead(path))->capabilities(), memoryCaps);
    // A stream wrapped as random access and then turned back into a stream keeps only READ and
    // SEEK.
    auto overRandomAccess = StreamAccessFactory::fromRandomAccess(
        dravel::RandomAccessFactory::fromStream(StreamAccessFactory::openFileRead(path)));
    EXPECT_EQ(overRandomAccess->capabilities(), caps({StreamAccessCapability::READ, StreamAccessCapability::SEEK}));

    // Calling an operation the stream lacks must throw. It cannot return 0, and the call must fail
    // without ever using the null buffer.
    EXPECT_THROW(StreamAccessFactory::openFileWrite((m_folder / "w.bin").string())->read(1, nullptr), dravel::Error);
    EXPECT_THROW(StreamAccessFactory::openFileRead(path)->write(1, "x"), dravel::Error);
    // Both adapters map a null input to a null result instead of throwing.
    EXPECT_EQ(StreamAccessFactory::fromRandomAccess(nullptr), nullptr);
    EXPECT_EQ(dravel::RandomAccessFactory::fromStream(nullptr), nullptr);
}

TEST_F(CoreStreams, SeekReadAndEndOfStreamOnEveryKind)
{
    const std::string path = file("data.bin", "0123456789");
    const std::vector<std::pair<const char*, std::shared_ptr<dravel::StreamAccess>>> streams = {
        {"file", StreamAccessFactory::openFileRead(path)},
        {"memory", StreamAccessFactory::fromBytes({'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'})},
        {"random access",
         StreamAccessFactory::fromRandomAccess(dravel::RandomAccessFactory::fromStream(StreamAccessFactory::openFileRead(path)))},
    };
    for (const auto& [kind, stream] : streams) {
        SCOPED_TRACE(kind);
        EXPECT_FALSE(stream->isEof());
        // seek returns the new absolute position: 10 - 3 = 7.
        EXPECT_EQ(stream->seek(-3, SeekOrigin::END), 7u);
        char bytes[8] = {};
        EXPECT_EQ(stream->read(8, bytes), 3u); // short read at the end
        EXPECT_EQ(std::string(bytes, 3), "789");
        // The short read leaves the position at 10, the end, so isEof turns true.
        EXPECT_TRUE(stream->isEof());
        EXPECT_EQ(stream->read(8, bytes), 0u);
        // From position 10, moving back 4 gives 6, which clears the end-of-stream state.
        EXPECT_EQ(stream->seek(-4, SeekOrigin::CURRENT), 6u);
        EXPECT_FALSE(stream->isEof());
        // 6 - 7 would be -1, before the start, so the seek is refused.
        EXPECT_THROW(stream->seek(-7, SeekOrigin::CURRENT), dravel::Error);
        EXPECT_THROW(stream->seek(-1, SeekOrigin::BEGIN), dravel::Error);
        EXPECT_EQ(stream->tell(), 6u); // a refused seek leaves the position
        EXPECT_EQ(stream->seek(20, SeekOrigin::BEGIN), 20u); // past the end is allowed
        // Position 20 lies beyond the 10 bytes, so the stream is at its end and reads give 0.
        EXPECT_TRUE(stream->isEof());
        EXPECT_EQ(stream->read(1, bytes), 0u);
        // Seeking past the end does not grow a read stream: its end is still 10.
        EXPECT_EQ(stream->seek(0, SeekOrigin::END), 10u);
    }
}

TEST_F(CoreStreams, WritingPastTheEndExtendsWithZeros)
{
    auto memory = StreamAccessFactory::createInMemory();
    auto file = StreamAccessFactory::openFile((m_folder / "grow.bin").string());
    for (const auto& stream : {memory, file}) {
        // The write leaves the position at 2. Seeking 3 ahead moves it to 5, and writing "z" there
        // makes the size 6, leaving bytes 2 to 4 as a gap.
        EXPECT_EQ(stream->write(2, "ab"), 2u);
        stream->seek(3, SeekOrigin::CURRENT);
        EXPECT_EQ(stream->write(1, "z"), 1u);
        EXPECT_EQ(stream->seek(0, SeekOrigin::END), 6u);
        stream->seek(0, SeekOrigin::BEGIN);
        // The gap reads back as three zero bytes on both the memory stream and the file.
        EXPECT_EQ(readAll(*stream), std::string("ab\0\0\0z", 6));
    }
    // buffer() and bufferSize() expose the memory stream's bytes directly, and they hold the same
    // zero-filled gap.
    EXPECT_EQ(memory->bufferSize(), 6u);
    EXPECT_EQ(std::string(static_cast<const char*>(memory->buffer()), 6), std::string("ab\0\0\0z", 6));
}

TEST_F(CoreStreams, FileFactoriesCreateTruncateAndRefuse)
{
    const std::string path = file("old.bin", "old content");
    // The returned stream is dropped at once, yet the file is already empty: openFile truncates
    // when it opens.
    StreamAccessFactory::openFile(path);
    EXPECT_EQ(std::filesystem::file_size(path), 0u);
    file("old.bin", "old content");
    // openFileWrite also truncates. Writing 3 bytes over the 11-byte content leaves a file of
    // exactly 3 bytes.
    StreamAccessFactory::openFileWrite(path)->write(3, "new");
    EXPECT_EQ(std::filesystem::file_size(path), 3u);

    EXPECT_THROW(StreamAccessFactory::openFileRead((m_folder / "missing.bin").string()), dravel::Error);
    // A directory path is refused like a missing file.
    EXPECT_THROW(StreamAccessFactory::openFileRead(m_folder.string()), dravel::Error);
    const auto fifo = m_folder / "fifo";
    // Opening a named pipe for reading would normally wait for a writer; the factory must throw
    // instead.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_THROW(StreamAccessFactory::openFileRead(fifo.string()), dravel::Error); // refused, not blocked
}

TEST_F(CoreStreams, FolderStorageOpensOnlyRegularFilesInsideTheFolder)
{
    file("companion.xml", "<OME/>");
    file("sub/data.tif", "tiff");
    // This file lands in the temporary directory beside the scratch folder. It is deleted at the
    // end of the test because TearDown only clears m_folder.
    file("../core_streams_outside.bin", "outside");
    // The storage of a file stream resolves names relative to the folder that contains the file.
    auto storage = StreamAccessFactory::openFileRead(file("main.tif", "main"))->storage();
    ASSERT_NE(storage, nullptr);

    EXPECT_EQ(readAll(*storage->open("companion.xml", dravel::STORAGE_MODE_READ)), "<OME/>");
    // A name that steps out with ".." and back into the same folder still resolves inside it, so
    // it is accepted.
    EXPECT_EQ(readAll(*storage->open("sub/../sub/data.tif", dravel::STORAGE_MODE_READ)), "tiff");
    auto written = storage->open("out.bin", dravel::STORAGE_MODE_WRITE);
    // Opening in write mode gives a write-only stream, like openFileWrite.
    EXPECT_EQ(written->capabilities(), caps({StreamAccessCapability::WRITE, StreamAccessCapability::SEEK}));

    // Refused names: an absolute path, even one pointing inside the folder; ".." escapes, directly
    // or after a subfolder; a name with an embedded NUL, whose length of 18 keeps the text after
    // the NUL; a folder; a missing file; the empty name.
    const std::vector<std::string> refused = {
        (m_folder / "companion.xml").string(), // absolute
        "../core_streams_outside.bin",
        "sub/../../core_streams_outside.bin",
        std::string("companion.xml\0.evil", 18),
        "sub",
        "missing.xml",
        "",
    };
    for (const auto& name : refused) {
        SCOPED_TRACE(name);
        EXPECT_THROW(storage->open(name, dravel::STORAGE_MODE_READ), dravel::Error);
    }
    // A mode of 7 is refused, even with a name that opens in read mode.
    EXPECT_THROW(storage->open("companion.xml", 7), dravel::Error);
    // The error message must show the name in quotes with its NUL written as the two characters
    // backslash and 0.
    try {
        storage->open(std::string("a\0b", 3), dravel::STORAGE_MODE_READ);
        ADD_FAILURE() << "a name with a NUL was opened";
    } catch (const dravel::Error& e) {
        EXPECT_NE(std::string(e.what()).find("'a\\0b'"), std::string::npos) << e.what();
    }
    std::filesystem::remove(m_folder / "../core_streams_outside.bin");
}

TEST_F(CoreStreams, MemoryStreamsWithoutFolderRefuseNamesAndCopiesKeepTheSourceStorage)
{
    auto memory = StreamAccessFactory::fromBytes({1, 2, 3});
    // A stream built from bytes still has a storage object, but with no folder behind it that
    // storage refuses names.
    ASSERT_NE(memory->storage(), nullptr);
    EXPECT_THROW(memory->storage()->open("x", dravel::STORAGE_MODE_READ), dravel::Error);

    file("neighbour.txt", "hello");
    auto source = StreamAccessFactory::openFileRead(file("main.bin", "main bytes"));
    // The source sits at position 5, yet the copy holds all 10 bytes: copyInMemory takes the whole
    // content, not only what lies after the position.
    source->seek(5, SeekOrigin::BEGIN);
    auto copy = StreamAccessFactory::copyInMemory(source);
    EXPECT_EQ(std::string(static_cast<const char*>(copy->buffer()), copy->bufferSize()), "main bytes");
    // The copy keeps the source's storage, so names still resolve in the source file's folder.
    EXPECT_EQ(readAll(*copy->storage()->open("neighbour.txt", dravel::STORAGE_MODE_READ)), "hello");
}

TEST_F(CoreStreams, StandardInputStreamReadsFromTheCurrentPosition)
{
    auto stream = StreamAccessFactory::fromBytes({'<', 'a', '>', 'x', '<', '/', 'a', '>'});
    // The std::istream adapter starts at the stream's current position, 3, and yields the last
    // five characters.
    stream->seek(3, SeekOrigin::BEGIN);
    auto input = StreamAccessFactory::toStdIStream(stream);
    std::string rest((std::istreambuf_iterator<char>(*input)), std::istreambuf_iterator<char>());
    EXPECT_EQ(rest, "x</a>");
}

TEST_F(CoreStreams, RandomAccessOverAStream)
{
    auto random = dravel::RandomAccessFactory::fromStream(StreamAccessFactory::openFileRead(file("r.bin", "abcdef")));
    EXPECT_EQ(random->size(), 6u);
    char bytes[4] = {};
    // Reading 4 bytes at offset 4 of a 6-byte source yields only the 2 bytes at offsets 4 and 5.
    EXPECT_EQ(random->readAt(4, 4, bytes), 2u);
    EXPECT_EQ(std::string(bytes, 2), "ef");
    EXPECT_EQ(random->readAt(100, 4, bytes), 0u);
    // Offset plus count would overflow 64 bits here. The read must still report 0 bytes and not
    // wrap around to the start.
    EXPECT_EQ(random->readAt(UINT64_MAX, 4, bytes), 0u);
    // A write-only stream cannot back random access, so fromStream throws InvalidArgument.
    EXPECT_THROW(dravel::RandomAccessFactory::fromStream(StreamAccessFactory::openFileWrite((m_folder / "w").string())),
                 dravel::InvalidArgument);
}

// The extension module trevo._trevo: readers over the engine's reader
// interface for paths, buffers and Python file objects, decoding into NumPy
// arrays with the GIL released, a running measure of level for the scanner,
// and the ID3 tags of a source as Python values. The Python package
// (trevo/__init__.py) checks and converts the arguments; this module takes
// them as they come from there.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/reader.h"
#include "id3/id3.h"
#include "id3/internal.h"

namespace py = pybind11;

namespace {

PyObject *decode_error = nullptr;

// Raises the exception of a reader's error code: DecodeError for input
// that cannot be decoded, MemoryError, io.UnsupportedOperation for a seek
// back on a source that cannot seek, OSError for a failed read or seek of
// the source (the exception a file object raised comes first, where there
// was one), ValueError for a misuse.
[[noreturn]] void throw_reader_error(int code)
{
    const char *text = lyn_reader_strerror(code);
    const std::string message = text ? text : "decoding failed";
    switch (code) {
    case LYN_READER_E_NO_MEMORY:
        throw std::bad_alloc();
    case LYN_READER_E_NOT_SEEKABLE: {
        py::object unsupported = py::module_::import("io").attr("UnsupportedOperation");
        PyErr_SetString(unsupported.ptr(), message.c_str());
        throw py::error_already_set();
    }
    case LYN_READER_E_OPEN:
    case LYN_READER_E_READ:
    case LYN_READER_E_SEEK:
        PyErr_SetString(PyExc_OSError, message.c_str());
        throw py::error_already_set();
    case LYN_READER_E_INVALID:
    case LYN_READER_E_BAD_OPTION:
        throw py::value_error(message);
    default: {
        py::object error = py::reinterpret_borrow<py::object>(decode_error)(message);
        error.attr("code") = code;
        PyErr_SetObject(decode_error, error.ptr());
        throw py::error_already_set();
    }
    }
}

// The OSError (FileNotFoundError, PermissionError, ...) of errno for a path.
[[noreturn]] void throw_os_error(int error, const py::object &path)
{
    errno = error;
    PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, path.ptr());
    throw py::error_already_set();
}

// ---- Sources -----------------------------------------------------------------
// Each source feeds one reader through the reader's I/O callbacks (a buffer
// goes to the reader as memory). The reader calls them from the decoding
// thread, without the GIL; a Python file object's calls take it back.

struct Source {
    virtual ~Source() = default;
    // Raises what went wrong in a callback, if anything; called with the GIL.
    virtual void raise_pending() {}
};

// A file opened by path: plain descriptor calls, no Python involved.
struct FdSource final : Source {
    int fd = -1;
    int error = 0;  // errno of the last failed call
    py::object path;

    ~FdSource() override
    {
        if (fd != -1)
            ::close(fd);
    }

    static long read(void *handle, void *buffer, size_t size)
    {
        auto *self = static_cast<FdSource *>(handle);
        for (;;) {
            ssize_t got = ::read(self->fd, buffer, size);
            if (got >= 0)
                return long(got);
            if (errno != EINTR) {
                self->error = errno;
                return -1;
            }
        }
    }

    static int64_t seek(void *handle, int64_t offset, int whence)
    {
        auto *self = static_cast<FdSource *>(handle);
        off_t at = ::lseek(self->fd, off_t(offset), whence);
        if (at == off_t(-1)) {
            self->error = errno;
            return -1;
        }
        return int64_t(at);
    }

    void raise_pending() override
    {
        if (error) {
            int e = error;
            error = 0;
            py::gil_scoped_acquire gil;
            throw_os_error(e, path);
        }
    }
};

// A binary file object: read through readinto (or read), seek and tell
// where it can seek.
struct FileObjectSource final : Source {
    py::object file;
    py::object readinto;  // None where the object has only read
    py::object read_method;
    py::object seek_method;
    std::optional<py::error_already_set> pending;

    ~FileObjectSource() override
    {
        py::gil_scoped_acquire gil;
        file = py::object();
        readinto = py::object();
        read_method = py::object();
        seek_method = py::object();
        if (pending) {
            pending->discard_as_unraisable("trevo reader");
            pending.reset();
        }
    }

    void keep(py::error_already_set &&e)
    {
        if (!pending)
            pending.emplace(std::move(e));
    }

    static long read(void *handle, void *buffer, size_t size)
    {
        auto *self = static_cast<FileObjectSource *>(handle);
        py::gil_scoped_acquire gil;
        if (self->pending)
            return -1;
        try {
            if (!self->readinto.is_none()) {
                py::memoryview view = py::memoryview::from_memory(buffer, py::ssize_t(size));
                py::object got = self->readinto(view);
                if (got.is_none())  // a non-blocking stream with nothing yet
                    return 0;
                long n = got.cast<long>();
                if (n < 0 || size_t(n) > size)
                    throw py::value_error("readinto() returned a bad count");
                return n;
            }
            py::object got = self->read_method(py::ssize_t(size));
            if (got.is_none())
                return 0;
            if (!PyObject_CheckBuffer(got.ptr()))
                throw py::type_error(std::string("read() must give bytes, not ") +
                                     Py_TYPE(got.ptr())->tp_name);
            py::buffer_info info = py::buffer(got).request();
            size_t n = size_t(info.size * info.itemsize);
            if (n > size)
                throw py::value_error("read() returned more bytes than asked for");
            std::memcpy(buffer, info.ptr, n);
            return long(n);
        } catch (py::error_already_set &e) {
            self->keep(std::move(e));
        } catch (py::builtin_exception &e) {
            e.set_error();
            self->keep(py::error_already_set());
        } catch (std::exception &e) {
            PyErr_SetString(PyExc_OSError, e.what());
            self->keep(py::error_already_set());
        }
        return -1;
    }

    static int64_t seek(void *handle, int64_t offset, int whence)
    {
        auto *self = static_cast<FileObjectSource *>(handle);
        py::gil_scoped_acquire gil;
        if (self->pending)
            return -1;
        try {
            return self->seek_method(offset, whence).cast<int64_t>();
        } catch (py::error_already_set &e) {
            self->keep(std::move(e));
        } catch (std::exception &e) {
            PyErr_SetString(PyExc_OSError, e.what());
            self->keep(py::error_already_set());
        }
        return -1;
    }

    void raise_pending() override
    {
        py::gil_scoped_acquire gil;
        if (pending) {
            py::error_already_set e = std::move(*pending);
            pending.reset();
            throw e;
        }
    }
};

// Bytes in memory: the buffer stays exported (so a bytearray cannot be
// resized under the reader) until the reader is closed.
struct BufferSource final : Source {
    Py_buffer view{};
    bool held = false;

    ~BufferSource() override
    {
        if (held) {
            py::gil_scoped_acquire gil;
            PyBuffer_Release(&view);
        }
    }
};

void no_close(void *) {}

// ---- The reader ----------------------------------------------------------------

class Reader {
public:
    Reader(const std::string &kind, py::object source, int sample_format, int flags)
    {
        lyn_reader_options options{};
        options.sample_format = sample_format;
        options.flags = flags;
        int error = 0;
        if (kind == "path") {
            auto src = std::make_unique<FdSource>();
            src->path = source;
            std::string path = py::bytes(source).cast<std::string>();
            if (path.find('\0') != std::string::npos)
                throw py::value_error("embedded null byte");
            src->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (src->fd == -1)
                throw_os_error(errno, py::module_::import("os").attr("fsdecode")(source));
            struct stat st {};
            if (::fstat(src->fd, &st) == 0 && S_ISDIR(st.st_mode))
                throw_os_error(EISDIR, py::module_::import("os").attr("fsdecode")(source));
            src->path = py::module_::import("os").attr("fsdecode")(source);
            lyn_reader_io io{};
            io.read = &FdSource::read;
            io.seek = S_ISREG(st.st_mode) ? &FdSource::seek : nullptr;
            io.close = &no_close;
            FdSource *raw = src.get();
            source_ = std::move(src);
            {
                py::gil_scoped_release nogil;
                reader_ = lyn_reader_open_io(&io, raw, &options, &error);
            }
        } else if (kind == "buffer") {
            auto src = std::make_unique<BufferSource>();
            if (PyObject_GetBuffer(source.ptr(), &src->view, PyBUF_C_CONTIGUOUS) != 0)
                throw py::error_already_set();
            src->held = true;
            const void *bytes = src->view.buf;
            size_t length = size_t(src->view.len);
            source_ = std::move(src);
            {
                py::gil_scoped_release nogil;
                reader_ = lyn_reader_open_memory(bytes, length, &options, &error);
            }
        } else if (kind == "file") {
            auto src = std::make_unique<FileObjectSource>();
            src->file = source;
            src->readinto = py::none();
            if (py::hasattr(source, "readinto"))
                src->readinto = source.attr("readinto");
            src->read_method = source.attr("read");
            bool seekable = false;
            if (py::hasattr(source, "seekable") && py::hasattr(source, "seek")) {
                try {
                    seekable = source.attr("seekable")().cast<bool>();
                } catch (py::error_already_set &) {
                    seekable = false;
                }
            }
            if (seekable)
                src->seek_method = source.attr("seek");
            lyn_reader_io io{};
            io.read = &FileObjectSource::read;
            io.seek = seekable ? &FileObjectSource::seek : nullptr;
            io.close = &no_close;
            FileObjectSource *raw = src.get();
            source_ = std::move(src);
            {
                py::gil_scoped_release nogil;
                reader_ = lyn_reader_open_io(&io, raw, &options, &error);
            }
        } else {
            throw py::value_error("unknown source kind");
        }
        if (!reader_) {
            source_->raise_pending();
            throw_reader_error(error);
        }
        int status = lyn_reader_get_info(reader_, &info_);
        if (status < 0) {
            lyn_reader_close(reader_);
            reader_ = nullptr;
            throw_reader_error(status);
        }
        sample_format_ = sample_format;
        switch (sample_format) {
        case LYN_SAMPLE_S16:
            dtype_ = py::dtype::of<int16_t>();
            break;
        case LYN_SAMPLE_S32:
            dtype_ = py::dtype::of<int32_t>();
            break;
        default:
            dtype_ = py::dtype::of<float>();
            break;
        }
        frame_bytes_ = size_t(dtype_.itemsize()) * size_t(info_.channels);
    }

    ~Reader() { close(); }

    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;

    void close()
    {
        lyn_reader *r = nullptr;
        {
            py::gil_scoped_release nogil;
            std::lock_guard<std::mutex> lock(mutex_);
            r = reader_;
            reader_ = nullptr;
            if (r)
                lyn_reader_close(r);
        }
        source_.reset();
    }

    bool closed() const { return reader_ == nullptr; }
    long rate() const { return info_.rate; }
    int channels() const { return info_.channels; }

    py::object length() const
    {
        if (info_.length < 0)
            return py::none();
        return py::int_(info_.length);
    }

    py::dict info() const
    {
        py::dict d;
        d["layer"] = info_.layer;
        d["mpeg_version"] = info_.mpeg_version;
        d["bitrate"] = info_.bitrate;
        d["vbr"] = bool(info_.vbr);
        d["encoder_delay"] = info_.encoder_delay;
        d["encoder_padding"] = info_.encoder_padding;
        d["length_exact"] = bool(info_.length_exact);
        return d;
    }

    // Reads up to `frames` frames (all that are left for a negative count)
    // into a new array of (frames, channels).
    py::array read(long long frames)
    {
        check_open();
        // The array begins as large as the samples left (where the length
        // is known) and grows when they run past that, up to the count
        // asked for: a large count costs no more than the stream holds.
        const size_t limit = frames < 0 ? SIZE_MAX : size_t(frames);
        int64_t left = info_.length >= 0 ? std::max<int64_t>(info_.length - tell(), 0) : -1;
        // An estimated length may fall short by a few per cent (tags, the
        // size of the frames): room for that first, so that the array is
        // rarely moved. Pages never written are never touched, and the
        // final shrink gives them back.
        size_t capacity;
        if (left < 0)
            capacity = size_t(1) << 18;
        else if (info_.length_exact)
            capacity = size_t(left) + 4608;
        else
            capacity = size_t(left) + size_t(left) / 16 + 4608;
        capacity = std::min(capacity, limit);
        py::array out(dtype_, std::vector<py::ssize_t>{py::ssize_t(capacity), info_.channels});
        size_t done = fill(out, 0, capacity);
        while (done == capacity && capacity < limit) {
            // Room ran out before the end: a bigger array, the samples moved.
            size_t bigger = std::min(limit, capacity + std::max<size_t>(capacity / 2, size_t(1) << 16));
            out.attr("resize")(py::make_tuple(bigger, info_.channels), py::arg("refcheck") = false);
            capacity = bigger;
            size_t before = done;
            done = fill(out, done, capacity);
            if (done == before)
                break;
        }
        if (done != capacity)
            out.attr("resize")(py::make_tuple(done, info_.channels), py::arg("refcheck") = false);
        return out;
    }

    void seek(long long sample)
    {
        check_open();
        if (sample < 0)
            throw py::value_error("sample must not be negative");
        int status;
        {
            py::gil_scoped_release nogil;
            std::lock_guard<std::mutex> lock(mutex_);
            status = lyn_reader_seek(reader_, int64_t(sample));
        }
        if (status < 0) {
            source_->raise_pending();
            throw_reader_error(status);
        }
    }

    long long tell() const
    {
        check_open();
        py::gil_scoped_release nogil;
        std::lock_guard<std::mutex> lock(mutex_);
        return reader_ ? (long long)lyn_reader_tell(reader_) : 0;
    }

    long long damaged_frames() const
    {
        check_open();
        py::gil_scoped_release nogil;
        std::lock_guard<std::mutex> lock(mutex_);
        return reader_ ? (long long)lyn_reader_damaged_frames(reader_) : 0;
    }

    // Decodes what is left as 32-bit floats without keeping it: frames
    // read, the peak magnitude and the sum of the squares over all channels.
    py::tuple measure()
    {
        check_open();
        if (sample_format_ != LYN_SAMPLE_F32)
            throw py::value_error("measure needs a float32 reader");
        constexpr long block = 4096;
        std::vector<float> buffer(size_t(block) * size_t(info_.channels));
        long long frames = 0;
        double peak = 0, squares = 0;
        long status = 0;
        {
            py::gil_scoped_release nogil;
            std::lock_guard<std::mutex> lock(mutex_);
            for (;;) {
                status = lyn_reader_read(reader_, buffer.data(), block);
                if (status <= 0)
                    break;
                size_t n = size_t(status) * size_t(info_.channels);
                float block_peak = 0;
                double block_squares = 0;
                for (size_t i = 0; i < n; ++i) {
                    float v = buffer[i];
                    block_peak = std::max(block_peak, std::fabs(v));
                    block_squares += double(v) * double(v);
                }
                peak = std::max(peak, double(block_peak));
                squares += block_squares;
                frames += status;
            }
        }
        // A change of sample rate ends the stream for this reader: what came
        // before it is measured, and the code returned with it.
        if (status < 0 && !(status == LYN_READER_E_FORMAT_CHANGED && frames > 0)) {
            source_->raise_pending();
            throw_reader_error(int(status));
        }
        return py::make_tuple(frames, peak, squares, int(status < 0 ? status : 0));
    }

private:
    void check_open() const
    {
        if (!reader_)
            throw py::value_error("I/O operation on a closed reader");
    }

    // Reads frames [from, to) of `out`; the count reached (short at the end).
    // An error after some frames gives those; the reader keeps the error,
    // so the next read raises it.
    size_t fill(py::array &out, size_t from, size_t to)
    {
        auto *base = static_cast<char *>(out.mutable_data());
        size_t done = from;
        long status = 0;
        {
            py::gil_scoped_release nogil;
            std::lock_guard<std::mutex> lock(mutex_);
            if (!reader_)
                return done;
            while (done < to) {
                long want = long(std::min<size_t>(to - done, size_t(1) << 20));
                status = lyn_reader_read(reader_, base + done * frame_bytes_, want);
                if (status <= 0)
                    break;
                done += size_t(status);
            }
        }
        if (status < 0 && done == from) {
            source_->raise_pending();
            throw_reader_error(int(status));
        }
        return done;
    }

    lyn_reader *reader_ = nullptr;
    lyn_reader_info info_{};
    std::unique_ptr<Source> source_;
    int sample_format_ = LYN_SAMPLE_F32;
    py::dtype dtype_;
    size_t frame_bytes_ = 0;
    mutable std::mutex mutex_;
};

// ---- Tags ----------------------------------------------------------------------

py::str ucs4_str(const id3_ucs4_t *text)
{
    if (!text)
        return py::str("");
    std::vector<uint32_t> chars;
    for (const id3_ucs4_t *p = text; *p; ++p)
        chars.push_back(*p <= 0x10FFFF ? *p : 0xFFFD);
    PyObject *s = PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, chars.data(), py::ssize_t(chars.size()));
    if (!s)
        throw py::error_already_set();
    return py::reinterpret_steal<py::str>(s);
}

py::str latin1_str(const id3_latin1_t *text)
{
    if (!text)
        return py::str("");
    PyObject *s =
        PyUnicode_DecodeLatin1(reinterpret_cast<const char *>(text),
                               py::ssize_t(std::strlen(reinterpret_cast<const char *>(text))), nullptr);
    if (!s)
        throw py::error_already_set();
    return py::reinterpret_steal<py::str>(s);
}

const id3_field *field_of(const id3_frame *frame, unsigned index, uint32_t kind)
{
    const id3_field *field = id3_frame_field(frame, index);
    return field && id3_field_type(field) == kind ? field : nullptr;
}

void append(py::dict &tags, const std::string &key, py::object value)
{
    py::str k(key);
    if (!tags.contains(k))
        tags[k] = py::list();
    py::list(tags[k]).append(value);
}

// The frames of a tag as a dict: text frames (T...) to their strings,
// TXXX and WXXX under "TXXX:DESCRIPTION", comments and lyrics to their
// text, URL frames to the address, pictures to a dict with the MIME type,
// the picture type, the description and the data.
py::dict tag_dict(const id3_tag *tag)
{
    py::dict tags;
    if (!tag)
        return tags;
    for (uint32_t i = 0; i < tag->frame_count; ++i) {
        const id3_frame *frame = tag->frame_list[i];
        const std::string id(frame->frame_id);
        if (id == "TXXX") {
            const id3_field *desc = field_of(frame, 1, ID3_FK_STRING);
            const id3_field *value = field_of(frame, 2, ID3_FK_STRING);
            if (desc && value)
                append(tags, "TXXX:" + std::string(ucs4_str(id3_field_getstring(desc))),
                       ucs4_str(id3_field_getstring(value)));
        } else if (id == "WXXX") {
            const id3_field *desc = field_of(frame, 1, ID3_FK_STRING);
            const id3_field *url = field_of(frame, 2, ID3_FK_LATIN1);
            if (desc && url)
                append(tags, "WXXX:" + std::string(ucs4_str(id3_field_getstring(desc))),
                       latin1_str(id3_field_getlatin1(url)));
        } else if (id == "COMM" || id == "USLT") {
            const id3_field *text = field_of(frame, 3, ID3_FK_STRING_FULL);
            if (text)
                append(tags, id, ucs4_str(id3_field_getfullstring(text)));
        } else if (id == "APIC") {
            const id3_field *mime = field_of(frame, 1, ID3_FK_LATIN1);
            const id3_field *type = field_of(frame, 2, ID3_FK_INT8);
            const id3_field *desc = field_of(frame, 3, ID3_FK_STRING);
            const id3_field *data = field_of(frame, 4, ID3_FK_BINARY);
            if (mime && type && desc && data) {
                uint32_t length = 0;
                const id3_byte_t *bytes = id3_field_getbinarydata(data, &length);
                py::dict picture;
                picture["mime"] = latin1_str(id3_field_getlatin1(mime));
                picture["type"] = int(id3_field_getint(type));
                picture["description"] = ucs4_str(id3_field_getstring(desc));
                picture["data"] =
                    py::bytes(reinterpret_cast<const char *>(bytes ? bytes : (const id3_byte_t *)""), length);
                append(tags, id, picture);
            }
        } else if (id.size() == 4 && id[0] == 'T') {
            const id3_field *list = field_of(frame, 1, ID3_FK_STRING_LIST);
            if (!list)
                continue;
            unsigned n = id3_field_getnstrings(list);
            for (unsigned k = 0; k < n; ++k) {
                const id3_ucs4_t *text = id3_field_getstrings(list, k);
                if (id == "TCON")
                    text = id3_genre_name(text);
                append(tags, id, ucs4_str(text));
            }
        } else if (id.size() == 4 && id[0] == 'W') {
            const id3_field *url = field_of(frame, 0, ID3_FK_LATIN1);
            if (url)
                append(tags, id, latin1_str(id3_field_getlatin1(url)));
        }
    }
    return tags;
}

py::dict tags_of_path(py::object path)
{
    std::string name = py::bytes(path).cast<std::string>();
    if (name.find('\0') != std::string::npos)
        throw py::value_error("embedded null byte");
    py::object display = py::module_::import("os").attr("fsdecode")(path);
    int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd == -1)
        throw_os_error(errno, display);
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        throw_os_error(EISDIR, display);
    }
    id3_file *file;
    {
        py::gil_scoped_release nogil;
        file = id3_file_fdopen(fd, ID3_FM_READ);
    }
    if (!file) {
        int e = errno ? errno : EIO;
        ::close(fd);
        throw_os_error(e, display);
    }
    py::dict result;
    try {
        result = tag_dict(id3_file_tag(file));
    } catch (...) {
        id3_file_close(file);
        throw;
    }
    id3_file_close(file);
    return result;
}

// The tags of bytes in memory, found as in a file (id3_file_memopen).
py::dict tags_of_buffer(py::buffer source)
{
    py::buffer_info info = source.request();
    if (info.ndim != 1 && info.size * info.itemsize != 0 && !PyBuffer_IsContiguous(info.view(), 'C'))
        throw py::value_error("the buffer must be contiguous");
    id3_file *file;
    {
        py::gil_scoped_release nogil;
        file = id3_file_memopen(static_cast<const id3_byte_t *>(info.ptr), size_t(info.size * info.itemsize));
    }
    if (!file)
        throw std::bad_alloc();
    py::dict result;
    try {
        result = tag_dict(id3_file_tag(file));
    } catch (...) {
        id3_file_close(file);
        throw;
    }
    id3_file_close(file);
    return result;
}

}  // namespace

PYBIND11_MODULE(_trevo, m)
{
    m.doc() = "The compiled part of trevo: readers over the decoding engine and the tag library.";

    decode_error = PyErr_NewExceptionWithDoc(
        "trevo.DecodeError",
        "The input is not MPEG audio that can be decoded: no frame was found, or the stream\n"
        "cannot go on. The message is the engine's; the attribute code holds its error code.",
        PyExc_ValueError, nullptr);
    if (!decode_error)
        throw py::error_already_set();
    m.attr("DecodeError") = py::handle(decode_error);

    m.attr("SAMPLE_S16") = int(LYN_SAMPLE_S16);
    m.attr("SAMPLE_S32") = int(LYN_SAMPLE_S32);
    m.attr("SAMPLE_F32") = int(LYN_SAMPLE_F32);
    m.attr("FULL_ACCURACY") = int(LYN_READER_FULL_ACCURACY);
    m.attr("NO_GAPLESS") = int(LYN_READER_NO_GAPLESS);
    m.attr("MONO") = int(LYN_READER_MONO);
    m.attr("E_FORMAT_CHANGED") = int(LYN_READER_E_FORMAT_CHANGED);

    py::class_<Reader>(m, "Reader", "A decoder over one source (see trevo.open).")
        .def(py::init<const std::string &, py::object, int, int>(), py::arg("kind"), py::arg("source"),
             py::arg("sample_format"), py::arg("flags"))
        .def_property_readonly("rate", &Reader::rate)
        .def_property_readonly("channels", &Reader::channels)
        .def_property_readonly("length", &Reader::length)
        .def_property_readonly("info", &Reader::info)
        .def_property_readonly("closed", &Reader::closed)
        .def_property_readonly("damaged_frames", &Reader::damaged_frames)
        .def("read", &Reader::read, py::arg("frames") = -1)
        .def("seek", &Reader::seek, py::arg("sample"))
        .def("tell", &Reader::tell)
        .def("measure", &Reader::measure)
        .def("close", &Reader::close);

    m.def("tags_of_path", &tags_of_path, py::arg("path"));
    m.def("tags_of_buffer", &tags_of_buffer, py::arg("data"));
}

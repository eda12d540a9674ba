// _hapld: the engine for the Python package hapld. A run goes on a thread of its own, without
// the GIL, while the calling thread looks for signals (Ctrl-C) and, on one, cancels the run;
// its rows come back as NumPy arrays, not as text: hapld.pairs' as the frame's own columns,
// laid out on the run's threads.
#include "common/failure.hpp"
#include "common/line_format.hpp"
#include "common/threads.hpp"
#include "hapflow/stream_rows.hpp"
#include "hapld/command_run.hpp"
#include "hapld/commands.hpp"
#include "hapld/matrix_command.hpp"
#include "hapld/pairs_command.hpp"
#include "hapld/stream_table.hpp"
#include "hapwin/table_line.hpp"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace py = pybind11;

namespace {

// The engine keeps process-wide settings (the r² limit, the option parser): one run at a time.
std::mutex run_mutex;

// The failure of a run, as its message and status, for the Python side to raise.
struct RunFailure {
    bool failed = false;
    int status = 0;
    std::string message;
};

PyObject* error_type = nullptr;  // hapld.Error

// Runs `work` on a thread of its own without the GIL; the caller polls for signals every
// 50 ms and, on one, sets `cancel` and waits for the run to stop. A pending Python exception
// (KeyboardInterrupt) is then raised; a failure of the run is raised as hapld.Error.
template <class Work>
void run_interruptible(std::atomic<bool>& cancel, Work work) {
    RunFailure failure;
    bool interrupted = false;
    {
        py::gil_scoped_release release;
        const std::lock_guard<std::mutex> lock(run_mutex);
        std::mutex done_mutex;
        std::condition_variable done_signal;
        bool done = false;
        std::thread worker([&] {
            try {
                work();
            } catch (const hapld::Failure& f) {
                failure = {true, f.status, f.message};
            } catch (const std::bad_alloc&) {
                failure = {true, 2, "out of memory"};
            } catch (const std::exception& e) {
                failure = {true, 1, e.what()};
            }
            const std::lock_guard<std::mutex> done_lock(done_mutex);
            done = true;
            done_signal.notify_one();
        });
        for (;;) {
            std::unique_lock<std::mutex> done_lock(done_mutex);
            if (done_signal.wait_for(done_lock, std::chrono::milliseconds(50), [&] { return done; })) break;
            done_lock.unlock();
            if (!interrupted) {
                py::gil_scoped_acquire acquire;
                if (PyErr_CheckSignals() != 0) {
                    interrupted = true;
                    cancel.store(true);
                    // The exception stays pending while the run stops; the GIL is let go meanwhile.
                    PyObject *type, *value, *trace;
                    PyErr_Fetch(&type, &value, &trace);
                    {
                        py::gil_scoped_release again;
                        worker.join();
                    }
                    PyErr_Restore(type, value, trace);
                    throw py::error_already_set();
                }
            }
        }
        worker.join();
    }
    if (failure.failed) {
        std::string message = failure.message;
        while (!message.empty() && message.back() == '\n') message.pop_back();
        py::object error = py::reinterpret_borrow<py::object>(error_type)(message);
        error.attr("status") = failure.status;
        PyErr_SetObject(error_type, error.ptr());
        throw py::error_already_set();
    }
}

// The command's reading of `args` (check_pairs_arguments, check_stream_arguments): a refusal is
// a ValueError with the command's message. Before the run, under the lock, on the calling thread.
void check_arguments(void (*check)(int, char**), const char* name, const std::vector<std::string>& args) {
    std::vector<std::string> all{name};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : all) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::string refusal;
    {
        py::gil_scoped_release release;
        const std::lock_guard<std::mutex> lock(run_mutex);
        try {
            check(static_cast<int>(all.size()), argv.data());
        } catch (const hapld::Failure& failure) {
            refusal = failure.message;
        }
    }
    if (refusal.empty()) return;
    while (!refusal.empty() && refusal.back() == '\n') refusal.pop_back();
    throw py::value_error(refusal);
}

// Calls `command(argc, argv, sink)` with the command's name and `args`.
template <class Sink>
void run_command(void (*command)(int, char**, Sink*, const std::atomic<bool>*), const char* name,
                 const std::vector<std::string>& args, Sink* sink, const std::atomic<bool>& cancel) {
    std::vector<std::string> all{name};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : all) argv.push_back(arg.data());
    argv.push_back(nullptr);
    command(static_cast<int>(all.size()), argv.data(), sink, &cancel);
}

// A vector handed to NumPy whole: the array owns it.
template <class T>
py::array owned_array(std::vector<T>&& values) {
    auto* held = new std::vector<T>(std::move(values));
    py::capsule owner(held, [](void* p) { delete static_cast<std::vector<T>*>(p); });
    return py::array_t<T>(static_cast<py::ssize_t>(held->size()), held->data(), owner);
}

// One column of a sink's rows: `field` of each chunk, then of `rest`, in one array, each
// chunk's room let go once copied.
template <class Rows, class T>
py::array joined_column(std::vector<Rows>& chunks, Rows& rest, std::vector<T> Rows::*field) {
    if (chunks.empty()) return owned_array(std::move(rest.*field));
    size_t total = (rest.*field).size();
    for (const Rows& chunk : chunks) total += (chunk.*field).size();
    py::array_t<T> column(static_cast<py::ssize_t>(total));
    T* out = column.mutable_data();
    for (Rows& chunk : chunks) {
        std::vector<T>& values = chunk.*field;
        std::copy(values.begin(), values.end(), out);
        out += values.size();
        std::vector<T>().swap(values);
    }
    std::copy((rest.*field).begin(), (rest.*field).end(), out);
    std::vector<T>().swap(rest.*field);
    return column;
}

py::list string_list(const std::vector<std::string>& texts) {
    py::list list(texts.size());
    for (size_t k = 0; k < texts.size(); ++k) {
        PyObject* text = PyUnicode_DecodeUTF8(texts[k].data(), static_cast<py::ssize_t>(texts[k].size()), "replace");
        if (!text) throw py::error_already_set();
        PyList_SET_ITEM(list.ptr(), static_cast<py::ssize_t>(k), text);
    }
    return list;
}

// A frame's column: `count` values of NumPy's type KIND + SIZE ('i' 8: int64), left unset
// until filled, for NumPy to own.
struct Column {
    char kind = 'f';
    int size = 8;
    size_t count = 0;
    void* values = nullptr;  // none: a statistic taken whole from the engine's rows

    Column() = default;
    Column(char type_kind, int type_size, size_t rows) : kind(type_kind), size(type_size), count(rows) {
        values = std::malloc(std::max<size_t>(rows, 1) * static_cast<size_t>(type_size));
        if (!values) throw std::bad_alloc();
    }
    Column(Column&& other) noexcept : kind(other.kind), size(other.size), count(other.count), values(other.values) {
        other.values = nullptr;
    }
    Column(const Column&) = delete;
    Column& operator=(const Column&) = delete;
    ~Column() { std::free(values); }

    template <class T>
    T* as() const {
        return static_cast<T*>(values);
    }
    py::array array() {
        py::capsule owner(values, [](void* p) { std::free(p); });
        void* held = values;
        values = nullptr;
        const py::dtype type(std::string(1, kind) + std::to_string(size));
        return py::array(type, {static_cast<py::ssize_t>(count)}, {static_cast<py::ssize_t>(size)}, held, owner);
    }
};

// The codes of a category column: the narrowest integer pandas keeps for that many categories
// (below 127, 32767 or 2^31 - 1), so that it takes the array as it is.
Column codes_column(size_t categories, size_t rows) {
    const int size = categories < 127 ? 1 : categories < 32767 ? 2 : categories < 2147483647 ? 4 : 8;
    return Column('i', size, rows);
}

// One text field of the variants (ID, REF or ALT) as categories: the distinct texts in the
// order Python sorts str (by code point: the byte order of UTF-8), and each variant's number
// among them.
struct TextCategories {
    std::vector<int32_t> code;   // per variant
    std::vector<int32_t> first;  // per category, a variant holding its text
};

// Makes each text not ASCII the UTF-8 of the str Python reads from it (a fault replaced by
// U+FFFD), as the frame's categories are: texts read as one str are then one text. With the GIL.
void as_python_reads(std::vector<std::string>& texts) {
    for (std::string& text : texts) {
        if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
            continue;
        const py::object read = py::reinterpret_steal<py::object>(
            PyUnicode_DecodeUTF8(text.data(), static_cast<py::ssize_t>(text.size()), "replace"));
        if (!read) throw py::error_already_set();
        py::ssize_t size = 0;
        const char* bytes = PyUnicode_AsUTF8AndSize(read.ptr(), &size);
        if (!bytes) throw py::error_already_set();
        text.assign(bytes, static_cast<size_t>(size));
    }
}

TextCategories text_categories(const std::vector<std::string>& texts) {
    TextCategories out;
    std::vector<int32_t> order(texts.size());
    for (size_t k = 0; k < order.size(); ++k) order[k] = static_cast<int32_t>(k);
    std::sort(order.begin(), order.end(), [&](int32_t x, int32_t y) {
        return texts[static_cast<size_t>(x)] < texts[static_cast<size_t>(y)];
    });
    out.code.resize(texts.size());
    for (size_t k = 0; k < order.size(); ++k) {
        const size_t v = static_cast<size_t>(order[k]);
        if (k == 0 || texts[v] != texts[static_cast<size_t>(out.first.back())]) out.first.push_back(order[k]);
        out.code[v] = static_cast<int32_t>(out.first.size() - 1);
    }
    return out;
}

// What a frame's column is made of.
enum class Source { chrom, pos, text, n_hap, stat, af };

struct FrameColumn {
    Source source = Source::stat;
    bool side_b = false;
    int field = 0;                                          // Source::text: 0 ID, 1 REF, 2 ALT
    std::vector<double> hapld::TableRows::*stat = nullptr;  // Source::stat
};

FrameColumn frame_column(const std::string& name) {
    FrameColumn column;
    const std::string end = name.size() > 2 ? name.substr(name.size() - 2) : "";
    const bool paired = end == "_A" || end == "_B";
    column.side_b = paired && name.back() == 'B';
    const std::string base = paired ? name.substr(0, name.size() - 2) : name;
    using Rows = hapld::TableRows;
    if (base == "CHROM") column.source = Source::chrom;
    else if (base == "POS" && paired) column.source = Source::pos;
    else if ((base == "ID" || base == "REF" || base == "ALT") && paired) {
        column.source = Source::text;
        column.field = base == "ID" ? 0 : base == "REF" ? 1 : 2;
    } else if (base == "N_HAP") column.source = Source::n_hap;
    else if (base == "AF" && paired) column.source = Source::af;
    else if (base == "R2") column.stat = &Rows::r2;
    else if (base == "R") column.stat = &Rows::r;
    else if (base == "DPRIME") column.stat = &Rows::dprime;
    else if (base == "D") column.stat = &Rows::d;
    else throw py::value_error("unknown column '" + name + "'");
    return column;
}

template <class T>
void look_up(T* to, const int32_t* variant, size_t count, const int32_t* code) {
    for (size_t k = 0; k < count; ++k) to[k] = static_cast<T>(code[variant[k]]);
}

// Rows first to last - 1 of `rows` into the frame's columns from row `at` on.
void fill_columns(const std::vector<FrameColumn>& kinds, std::vector<Column>& columns, const hapld::TableRows& rows,
                  size_t first, size_t last, size_t at, const hapld::TableVariants& variants,
                  const std::vector<TextCategories>& texts) {
    const size_t count = last - first;
    for (size_t c = 0; c < kinds.size(); ++c) {
        const FrameColumn& kind = kinds[c];
        Column& column = columns[c];
        if (!column.values) continue;
        const int32_t* variant = (kind.side_b ? rows.b : rows.a).data() + first;
        switch (kind.source) {
        case Source::chrom:
        case Source::text: {
            const int32_t* code = kind.source == Source::chrom ? variants.chrom.data()
                                                               : texts[static_cast<size_t>(kind.field)].code.data();
            switch (column.size) {
            case 1: look_up(column.as<int8_t>() + at, variant, count, code); break;
            case 2: look_up(column.as<int16_t>() + at, variant, count, code); break;
            case 4: look_up(column.as<int32_t>() + at, variant, count, code); break;
            default: look_up(column.as<int64_t>() + at, variant, count, code); break;
            }
            break;
        }
        case Source::pos: {
            int64_t* to = column.as<int64_t>() + at;
            const int64_t* pos = variants.pos.data();
            for (size_t k = 0; k < count; ++k) to[k] = pos[variant[k]];
            break;
        }
        case Source::af: {
            double* to = column.as<double>() + at;
            const double* af = variants.af.data();
            for (size_t k = 0; k < count; ++k) to[k] = af[variant[k]];
            break;
        }
        case Source::n_hap: {
            int64_t* to = column.as<int64_t>() + at;
            const int32_t* n_hap = rows.n_hap.data() + first;
            for (size_t k = 0; k < count; ++k) to[k] = n_hap[k];
            break;
        }
        case Source::stat: {
            const double* from = (rows.*kind.stat).data() + first;
            std::copy(from, from + count, column.as<double>() + at);
            break;
        }
        }
    }
}

// The frame of `hapld pairs ARGS` (without -o): for each of `names` (the table's columns) its
// values, the category columns as codes into "categories" (CHROM: the sequences in the order
// met; ID, REF, ALT: each field's distinct texts, sorted). The engine's rows are laid into the
// columns on `threads` threads, without the GIL, once the run is over.
py::dict pairs_columns(const std::vector<std::string>& args, const std::vector<std::string>& names, int threads) {
    std::vector<FrameColumn> kinds;
    bool with_d = false;
    bool field_used[3] = {false, false, false};
    for (const std::string& name : names) {
        kinds.push_back(frame_column(name));
        with_d |= kinds.back().stat == &hapld::TableRows::d;
        if (kinds.back().source == Source::text) field_used[kinds.back().field] = true;
    }
    if (threads <= 0) threads = hapld::usable_cores();
    check_arguments(hapld::check_pairs_arguments, "hapld pairs", args);
    hapld::TableRowSink sink;
    sink.with_d = with_d;
    std::atomic<bool> cancel{false};
    run_interruptible(cancel, [&] { run_command(hapld::run_pairs_command, "hapld pairs", args, &sink, cancel); });

    std::vector<std::string>* fields[3] = {&sink.variants.id, &sink.variants.ref, &sink.variants.alt};
    for (int f = 0; f < 3; ++f)
        if (field_used[f]) as_python_reads(*fields[f]);
    std::vector<TextCategories> texts(3);
    std::vector<Column> columns;
    hapld::TableRows* whole = nullptr;
    {
        py::gil_scoped_release release;
        for (int f = 0; f < 3; ++f)
            if (field_used[f]) texts[static_cast<size_t>(f)] = text_categories(*fields[f]);
        // The rows: the chunks in order, then the run thread's own.
        std::vector<hapld::TableRows*> parts;
        std::vector<size_t> starts{0};
        for (hapld::TableRows& chunk : sink.chunks) parts.push_back(&chunk);
        parts.push_back(&sink.rows);
        for (const hapld::TableRows* part : parts) starts.push_back(starts.back() + part->r2.size());
        const size_t total = starts.back();
        // Rows all in one part (one thread's run, or one block): its statistics are the columns.
        for (hapld::TableRows* part : parts)
            if (part->r2.size() == total) whole = part;
        for (const FrameColumn& kind : kinds) {
            if (whole && kind.stat) {
                columns.emplace_back();
                continue;
            }
            switch (kind.source) {
            case Source::chrom: columns.push_back(codes_column(sink.chroms.size(), total)); break;
            case Source::text:
                columns.push_back(codes_column(texts[static_cast<size_t>(kind.field)].first.size(), total));
                break;
            case Source::pos:
            case Source::n_hap: columns.emplace_back('i', 8, total); break;
            default: columns.emplace_back('f', 8, total); break;
            }
        }
        // Each thread a stretch of rows, which may span parts.
        const auto fill = [&](size_t begin, size_t end) {
            size_t p = static_cast<size_t>(std::upper_bound(starts.begin(), starts.end(), begin) - starts.begin()) - 1;
            for (size_t at = begin; at < end; ++p) {
                const size_t stop = std::min(end, starts[p + 1]);
                if (stop > at)
                    fill_columns(kinds, columns, *parts[p], at - starts[p], stop - starts[p], at, sink.variants, texts);
                at = std::max(at, stop);
            }
        };
        constexpr size_t rows_a_thread = 1 << 16;  // fewer and a thread costs more than it saves
        const size_t workers = std::clamp<size_t>(total / rows_a_thread, 1, static_cast<size_t>(std::max(threads, 1)));
        std::vector<std::thread> helpers(workers);
        std::vector<bool> started(workers, false);
        for (size_t t = 1; t < workers; ++t)
            started[t] = hapld::try_start_thread(helpers[t], [&fill, t, workers, total] {
                fill(total * t / workers, total * (t + 1) / workers);
            });
        fill(0, total / workers);
        for (size_t t = 1; t < workers; ++t) {
            if (started[t]) helpers[t].join();
            else fill(total * t / workers, total * (t + 1) / workers);  // no room for the thread: here
        }
    }
    py::dict values;
    for (size_t c = 0; c < names.size(); ++c)
        values[py::str(names[c])] =
            columns[c].values ? columns[c].array() : owned_array(std::move(whole->*kinds[c].stat));
    py::dict categories;
    categories["CHROM"] = string_list(sink.chroms);
    static const char* const field_names[3] = {"ID", "REF", "ALT"};
    for (int f = 0; f < 3; ++f) {
        if (!field_used[f]) continue;
        std::vector<std::string> distinct;
        for (int32_t v : texts[static_cast<size_t>(f)].first)
            distinct.push_back(std::move((*fields[f])[static_cast<size_t>(v)]));
        categories[field_names[f]] = string_list(distinct);
    }
    py::dict out;
    out["values"] = values;
    out["categories"] = categories;
    return out;
}

// `hapld pairs ARGS` writing its table as the command does (-o among ARGS).
void pairs_file(const std::vector<std::string>& args) {
    check_arguments(hapld::check_pairs_arguments, "hapld pairs", args);
    std::atomic<bool> cancel{false};
    run_interruptible(cancel, [&] {
        run_command<hapld::TableRowSink>(hapld::run_pairs_command, "hapld pairs", args, nullptr, cancel);
    });
}

// The rows of `hapld stream ARGS` (without -o) as arrays.
py::dict stream_rows(const std::vector<std::string>& args) {
    check_arguments(hapld::check_stream_arguments, "stream", args);
    hapld::StreamRowSink sink;
    std::atomic<bool> cancel{false};
    run_interruptible(cancel, [&] { run_command(hapld::run_stream_command, "stream", args, &sink, cancel); });
    py::dict out;
    using Rows = hapld::StreamRows;
    out["partition"] = joined_column(sink.chunks, sink.rows, &Rows::partition);
    out["group"] = joined_column(sink.chunks, sink.rows, &Rows::group);
    out["pos_a"] = joined_column(sink.chunks, sink.rows, &Rows::pos_a);
    out["pos_b"] = joined_column(sink.chunks, sink.rows, &Rows::pos_b);
    out["n_hap"] = joined_column(sink.chunks, sink.rows, &Rows::n_hap);
    out["r2"] = joined_column(sink.chunks, sink.rows, &Rows::r2);
    out["r"] = joined_column(sink.chunks, sink.rows, &Rows::r);
    out["dprime"] = joined_column(sink.chunks, sink.rows, &Rows::dprime);
    return out;
}

// `hapld stream ARGS` writing its table as the command does (-o among ARGS).
void stream_file(const std::vector<std::string>& args) {
    check_arguments(hapld::check_stream_arguments, "stream", args);
    std::atomic<bool> cancel{false};
    run_interruptible(cancel, [&] {
        run_command<hapld::StreamRowSink>(hapld::run_stream_command, "stream", args, nullptr, cancel);
    });
}

// Room for `size` values, left unset (the run sets every one), for NumPy to own.
template <class T>
struct Room {
    std::unique_ptr<T[]> values;
    void take(size_t size) { values.reset(new T[size]); }
    // The n × n array owning the values.
    py::array array(int32_t n) {
        T* held = values.release();
        py::capsule owner(held, [](void* p) { delete[] static_cast<T*>(p); });
        const py::ssize_t side = n;
        return py::array_t<T>(std::vector<py::ssize_t>{side, side}, held, owner);
    }
};

// The matrix of `hapld matrix ARGS` (without -o) and its variants: float64 rows are made in
// the array's own memory on the run's threads; float32 rows are rounded into it a block at a time.
py::dict matrix_values(const std::vector<std::string>& args, bool float32) {
    check_arguments(hapld::check_matrix_arguments, "hapld matrix", args);
    hapld::MatrixSink sink;
    Room<double> doubles;
    Room<float> singles;
    int32_t n = 0;
    sink.start = [&](int32_t count) -> double* {
        n = count;
        const size_t size = static_cast<size_t>(count) * static_cast<size_t>(count);
        if (float32) {
            singles.take(size);
            return nullptr;
        }
        doubles.take(size);
        return doubles.values.get();
    };
    sink.block = [&](int32_t first, int32_t rows, const double* values) {
        const size_t start = static_cast<size_t>(first) * static_cast<size_t>(n);
        std::copy(values, values + static_cast<size_t>(rows) * static_cast<size_t>(n), singles.values.get() + start);
    };
    std::vector<std::string> all{"hapld matrix"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : all) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::atomic<bool> cancel{false};
    run_interruptible(cancel,
                      [&] { hapld::run_matrix_values(static_cast<int>(all.size()), argv.data(), sink, &cancel); });
    py::dict out;
    out["matrix"] = float32 ? singles.array(n) : doubles.array(n);
    out["chroms"] = string_list(sink.chroms);
    out["chrom"] = owned_array(std::move(sink.chrom));
    out["pos"] = owned_array(std::move(sink.pos));
    out["id"] = string_list(sink.id);
    out["ref"] = string_list(sink.ref);
    out["alt"] = string_list(sink.alt);
    out["af"] = owned_array(std::move(sink.af));
    out["typed"] = owned_array(std::move(sink.typed));
    return out;
}

// `hapld prune|clump|decay ARGS` run as the command runs it, its files written where ARGS say
// (the package reads them back: the results are small).
void walk_file(const std::string& command, const std::vector<std::string>& args) {
    struct Walk {
        const char* command;
        const char* name;
        void (*check)(int, char**);
        void (*run)(int, char**, const std::atomic<bool>*);
    };
    static const Walk walks[] = {
        {"prune", "hapld prune", hapld::check_prune_arguments, hapld::run_prune_command},
        {"clump", "hapld clump", hapld::check_clump_arguments, hapld::run_clump_command},
        {"decay", "hapld decay", hapld::check_decay_arguments, hapld::run_decay_command},
    };
    for (const Walk& walk : walks) {
        if (command != walk.command) continue;
        check_arguments(walk.check, walk.name, args);
        std::vector<std::string> all{walk.name};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& arg : all) argv.push_back(arg.data());
        argv.push_back(nullptr);
        std::atomic<bool> cancel{false};
        run_interruptible(cancel, [&] { walk.run(static_cast<int>(all.size()), argv.data(), &cancel); });
        return;
    }
    throw py::value_error("unknown command '" + command + "'");
}

// The table's text of a number with six decimals, by the library's own formatter.
std::string fixed6(double value) {
    char text[hapld::format_room_fixed6 + 1];
    char* end = hapld::format_fixed6_column(text, value);
    return std::string(text, end);
}

}  // namespace

PYBIND11_MODULE(_hapld, m) {
    m.doc() = "The engine of the hapld package (use hapld, not this module).";
    static py::exception<hapld::Failure> error(m, "Error");
    error_type = error.ptr();
    m.def("pairs_columns", &pairs_columns, py::arg("args"), py::arg("names"), py::arg("threads"));
    m.def("pairs_file", &pairs_file, py::arg("args"));
    m.def("stream_rows", &stream_rows, py::arg("args"));
    m.def("stream_file", &stream_file, py::arg("args"));
    m.def("matrix_values", &matrix_values, py::arg("args"), py::arg("float32") = false);
    m.def("fixed6", &fixed6, py::arg("value"));
    m.def("walk_file", &walk_file, py::arg("command"), py::arg("args"));
}

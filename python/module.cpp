// _hapld: the engine for the Python package hapld. A run goes on a thread of its own, without
// the GIL, while the calling thread looks for signals (Ctrl-C) and, on one, cancels the run;
// its rows come back as NumPy arrays that own the engine's vectors, not as text.
#include "common/failure.hpp"
#include "common/line_format.hpp"
#include "hapflow/stream_rows.hpp"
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

// The pairs of `hapld pairs ARGS` (without -o) as arrays: the variants once each, the rows by
// variant number (D among them when asked).
py::dict pairs_rows(const std::vector<std::string>& args, bool with_d) {
    check_arguments(hapld::check_pairs_arguments, "hapld pairs", args);
    hapld::TableRowSink sink;
    sink.with_d = with_d;
    std::atomic<bool> cancel{false};
    run_interruptible(cancel, [&] { run_command(hapld::run_pairs_command, "hapld pairs", args, &sink, cancel); });
    py::dict out;
    out["chroms"] = string_list(sink.chroms);
    out["var_chrom"] = owned_array(std::move(sink.variants.chrom));
    out["var_pos"] = owned_array(std::move(sink.variants.pos));
    out["var_id"] = string_list(sink.variants.id);
    out["var_ref"] = string_list(sink.variants.ref);
    out["var_alt"] = string_list(sink.variants.alt);
    out["var_af"] = owned_array(std::move(sink.variants.af));
    using Rows = hapld::TableRows;
    out["a"] = joined_column(sink.chunks, sink.rows, &Rows::a);
    out["b"] = joined_column(sink.chunks, sink.rows, &Rows::b);
    out["n_hap"] = joined_column(sink.chunks, sink.rows, &Rows::n_hap);
    out["r2"] = joined_column(sink.chunks, sink.rows, &Rows::r2);
    out["r"] = joined_column(sink.chunks, sink.rows, &Rows::r);
    out["dprime"] = joined_column(sink.chunks, sink.rows, &Rows::dprime);
    out["d"] = joined_column(sink.chunks, sink.rows, &Rows::d);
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
    m.def("pairs_rows", &pairs_rows, py::arg("args"), py::arg("with_d") = false);
    m.def("pairs_file", &pairs_file, py::arg("args"));
    m.def("stream_rows", &stream_rows, py::arg("args"));
    m.def("stream_file", &stream_file, py::arg("args"));
    m.def("matrix_values", &matrix_values, py::arg("args"), py::arg("float32") = false);
    m.def("fixed6", &fixed6, py::arg("value"));
    m.def("walk_file", &walk_file, py::arg("command"), py::arg("args"));
}

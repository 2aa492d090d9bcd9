/*
 * Records a PulseAudio source through a threaded main loop. open connects a context, finds the
 * source and its format, and connects a corked record stream, polling each step against a deadline
 * and the stop token. start uncorks the stream, read copies out the waiting fragment, and stop
 * disconnects the stream. Every step takes the loop lock, because the loop's own thread runs the
 * callbacks.
 */
#include "platform/linux/pulse/monitor_capture.h"

#include <cstring>
#include <functional>
#include <thread>

#include "platform/linux/pulse/pulse_handles.h"

namespace velkor::pulse {

struct MonitorCapture::Impl {
    // Declaration order = reverse release order: stream, then context, then main loop.
    MainloopPtr loop;
    ContextPtr context;
    StreamPtr stream;
    CaptureLayout layout;
    std::string source;

    ~Impl() {
        // The loop thread must be gone before the context and stream are released.
        if (loop) pa_threaded_mainloop_stop(loop.get());
        stream.reset();
        context.reset();
    }
};

namespace {

constexpr auto kPoll = std::chrono::milliseconds(5);

Error pulseError(const char* step, pa_context* c) {
    // A null context has no error number of its own, so PA_ERR_UNKNOWN is used then. Every caller
    // here holds the loop lock when the context's error is read.
    return Error(std::string("pulse: ") + step + ": " + pa_strerror(c ? pa_context_errno(c) : PA_ERR_UNKNOWN));
}

// Polls `done` (under the loop lock) until it answers true, the deadline passes or stop is requested.
bool waitFor(pa_threaded_mainloop* loop, std::chrono::milliseconds limit, std::stop_token stop,
             const std::function<bool()>& done) {
    // done is checked at least once, even when the limit is zero or stop is already requested.
    // After that it is checked every 5 ms, so a step may be seen up to 5 ms after it settled.
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        {
            LoopLock lk(loop);
            if (done()) return true;
        }
        if (stop.stop_requested() || std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(kPoll);
    }
}

// Runs one introspection operation to its end. Answers false on timeout or stop.
bool finish(pa_threaded_mainloop* loop, pa_operation* raw, std::chrono::milliseconds limit, std::stop_token stop) {
    // A null operation means the request could not be issued; the answer is false, which callers
    // report as a timeout.
    if (!raw) return false;
    OperationPtr op(raw);
    // Any state other than running ends the wait, so a cancelled operation counts as finished.
    const bool ok = waitFor(loop, limit, stop, [&] { return pa_operation_get_state(op.get()) != PA_OPERATION_RUNNING; });
    LoopLock lk(loop);
    op.reset();
    return ok;
}

// The format to record in: the source's own format where FFmpeg reads it as raw little-endian
// PCM, else 32-bit float (the server converts). More than two channels are mixed down to stereo
// by the server: the stream that leaves this machine is stereo Opus.
pa_sample_spec captureSpec(const pa_sample_spec& native, CaptureLayout& layout) {
    pa_sample_spec spec = native;
    // Only the channel count and the format change; the rate stays native. For example, a
    // 6-channel S16LE source at 48000 Hz is recorded as stereo S16LE with 16 bits and 4-byte
    // frames.
    spec.channels = native.channels > 2 ? 2 : native.channels;
    switch (native.format) {
        case PA_SAMPLE_U8: layout.bitsPerSample = 8; break;
        case PA_SAMPLE_S16LE: layout.bitsPerSample = 16; break;
        case PA_SAMPLE_S24LE: layout.bitsPerSample = 24; break;
        case PA_SAMPLE_S32LE: layout.bitsPerSample = 32; break;
        case PA_SAMPLE_S24_32LE:  // 24 bits in the low end of 32: widen to full-scale 32-bit
            spec.format = PA_SAMPLE_S32LE;
            layout.bitsPerSample = 32;
            break;
        case PA_SAMPLE_FLOAT32LE:
            layout.bitsPerSample = 32;
            layout.isFloat = true;
            break;
        // Any other format, a big-endian one for instance, is recorded as 32-bit float.
        default:
            spec.format = PA_SAMPLE_FLOAT32LE;
            layout.bitsPerSample = 32;
            layout.isFloat = true;
            break;
    }
    layout.sampleRate = spec.rate;
    layout.channels = spec.channels;
    layout.frameBytes = static_cast<uint16_t>(pa_frame_size(&spec));
    return spec;
}

struct SourceQuery {
    bool found = false;
    std::string name;
    pa_sample_spec spec{};
};

}  // namespace

MonitorCapture::MonitorCapture(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
MonitorCapture::~MonitorCapture() = default;

const CaptureLayout& MonitorCapture::layout() const { return impl_->layout; }
const std::string& MonitorCapture::sourceName() const { return impl_->source; }

Result<std::unique_ptr<MonitorCapture>> MonitorCapture::open(const MonitorCaptureOptions& options,
                                                             std::stop_token stop) {
    if (stop.stop_requested()) return Error(ErrorKind::canceled, "pulse: connect: cancelled");
    auto impl = std::make_unique<Impl>();
    impl->loop.reset(pa_threaded_mainloop_new());
    if (!impl->loop) return Error("pulse: main loop: out of memory");
    pa_threaded_mainloop* loop = impl->loop.get();
    const auto limit = options.setupTimeout;

    {
        // A return inside a locked scope here releases the lock before impl is destroyed, because
        // lk is declared after impl. impl's destructor then stops the loop and frees the context
        // and stream.
        LoopLock lk(loop);
        impl->context.reset(pa_context_new(pa_threaded_mainloop_get_api(loop), options.clientName.c_str()));
        if (!impl->context) return Error("pulse: context: out of memory");
        // With PA_CONTEXT_NOAUTOSPAWN the context only connects to a server that is already
        // running and never starts one; nullptr selects the default server.
        if (pa_context_connect(impl->context.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            return pulseError("connect", impl->context.get());
        }
    }
    // The loop thread starts only after the connect request is queued. From here on, every use of
    // the context needs the lock.
    if (pa_threaded_mainloop_start(loop) < 0) return Error("pulse: main loop: cannot start its thread");
    pa_context* ctx = impl->context.get();

    pa_context_state_t cstate = PA_CONTEXT_UNCONNECTED;
    // The wait settles on ready or on a failed or terminated state. The last state seen is kept in
    // cstate for the checks below.
    const bool settled = waitFor(loop, limit, stop, [&] {
        cstate = pa_context_get_state(ctx);
        return cstate == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(cstate);
    });
    // Stop is checked before the timeout, so a cancelled wait is reported as cancelled rather than
    // timed out.
    if (stop.stop_requested()) return Error(ErrorKind::canceled, "pulse: connect: cancelled");
    if (!settled) return Error("pulse: connect: timed out");
    if (cstate != PA_CONTEXT_READY) {
        LoopLock lk(loop);
        return pulseError("connect", ctx);
    }

    // Which source, in which format.
    SourceQuery q;
    std::string sourceName = options.source;
    // Without a name, the default sink is looked up first, then its monitor source and sample
    // spec. With a name, that source is queried directly.
    if (sourceName.empty()) {
        std::string defaultSink;
        pa_operation* op;
        {
            LoopLock lk(loop);
            op = pa_context_get_server_info(
                ctx,
                [](pa_context*, const pa_server_info* i, void* ud) {
                    if (i && i->default_sink_name) *static_cast<std::string*>(ud) = i->default_sink_name;
                },
                &defaultSink);
        }
        if (!finish(loop, op, limit, stop)) return Error("pulse: server info: timed out");
        if (defaultSink.empty()) return Error("pulse: server info: no default sink");
        {
            LoopLock lk(loop);
            op = pa_context_get_sink_info_by_name(
                ctx, defaultSink.c_str(),
                [](pa_context*, const pa_sink_info* i, int eol, void* ud) {
                    // Info callbacks are called once more with eol set at the end of the list;
                    // only real entries fill q.
                    if (eol || !i) return;
                    auto* r = static_cast<SourceQuery*>(ud);
                    r->found = true;
                    r->name = i->monitor_source_name ? i->monitor_source_name : "";
                    r->spec = i->sample_spec;
                },
                &q);
        }
        if (!finish(loop, op, limit, stop)) return Error("pulse: sink info: timed out");
        if (!q.found || q.name.empty()) return Error("pulse: sink info: no monitor of the default sink " + defaultSink);
    } else {
        pa_operation* op;
        {
            LoopLock lk(loop);
            op = pa_context_get_source_info_by_name(
                ctx, sourceName.c_str(),
                [](pa_context*, const pa_source_info* i, int eol, void* ud) {
                    if (eol || !i) return;
                    auto* r = static_cast<SourceQuery*>(ud);
                    r->found = true;
                    r->name = i->name ? i->name : "";
                    r->spec = i->sample_spec;
                },
                &q);
        }
        if (!finish(loop, op, limit, stop)) return Error("pulse: source info: timed out");
        if (!q.found) return Error("pulse: source info: no source named " + sourceName);
    }
    impl->source = q.name;
    const pa_sample_spec spec = captureSpec(q.spec, impl->layout);

    // The record stream, with small fragments so data arrives every few milliseconds.
    {
        LoopLock lk(loop);
        pa_channel_map map;
        pa_channel_map_init_auto(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
        impl->stream.reset(pa_stream_new(ctx, "loopback capture", &spec, &map));
        if (!impl->stream) return pulseError("record stream", ctx);
        pa_buffer_attr attr;
        std::memset(&attr, 0xff, sizeof attr);  // (uint32_t)-1: server default
        // The fragment's count is taken as milliseconds and converted to bytes of the record spec.
        // For example, 10 ms of stereo S16LE at 48000 Hz is 480 frames of 4 bytes, so 1920 bytes.
        attr.fragsize = static_cast<uint32_t>(
            pa_usec_to_bytes(static_cast<pa_usec_t>(options.fragment.count()) * 1000, &spec));
        // ADJUST_LATENCY lets the server size its buffering from fragsize, and DONT_MOVE keeps the
        // stream from being moved to another source. START_CORKED holds data back until start()
        // uncorks the stream.
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE | PA_STREAM_START_CORKED);
        if (pa_stream_connect_record(impl->stream.get(), impl->source.c_str(), &attr, flags) < 0) {
            return pulseError("record stream", ctx);
        }
    }
    pa_stream* st = impl->stream.get();
    pa_stream_state_t sstate = PA_STREAM_UNCONNECTED;
    const bool started = waitFor(loop, limit, stop, [&] {
        sstate = pa_stream_get_state(st);
        return sstate == PA_STREAM_READY || !PA_STREAM_IS_GOOD(sstate);
    });
    if (stop.stop_requested()) return Error(ErrorKind::canceled, "pulse: record stream: cancelled");
    if (!started) return Error("pulse: record stream: timed out");
    if (sstate != PA_STREAM_READY) {
        LoopLock lk(loop);
        return pulseError("record stream", ctx);
    }
    // Only here is impl handed to a MonitorCapture; after any earlier failure, impl is destroyed
    // on return.
    return std::unique_ptr<MonitorCapture>(new MonitorCapture(std::move(impl)));
}

Result<size_t> MonitorCapture::read(std::vector<uint8_t>& out) {
    LoopLock lk(impl_->loop.get());
    pa_stream* st = impl_->stream.get();
    // After stop() the stream is gone, so reads answer 0 rather than an error.
    if (!st) return size_t{0};
    if (pa_context_get_state(impl_->context.get()) != PA_CONTEXT_READY) return pulseError("connection", impl_->context.get());
    if (pa_stream_get_state(st) != PA_STREAM_READY) return pulseError("record stream", impl_->context.get());
    const void* data = nullptr;
    size_t n = 0;
    if (pa_stream_peek(st, &data, &n) < 0) return pulseError("read", impl_->context.get());
    if (n == 0) return size_t{0};  // nothing waiting (no drop: there is no fragment)
    const size_t at = out.size();
    if (data) {
        const auto* p = static_cast<const uint8_t*>(data);
        out.insert(out.end(), p, p + n);
    } else {
        out.resize(at + n, 0);  // a hole: silence of the same length
    }
    // Every non-empty peek, holes included, must be followed by one drop, or the next peek returns
    // the same fragment again.
    pa_stream_drop(st);
    return n;
}

Status MonitorCapture::start() {
    pa_threaded_mainloop* loop = impl_->loop.get();
    pa_operation* op;
    {
        LoopLock lk(loop);
        if (!impl_->stream) return Error("pulse: start: stream stopped");
        // A cork value of 0 resumes the stream that was created corked. No completion callback is
        // needed, because finish polls the operation.
        op = pa_stream_cork(impl_->stream.get(), 0, nullptr, nullptr);
        if (!op) return pulseError("start", impl_->context.get());
    }
    // The wait lasts up to 5 seconds and cannot be cancelled, since an empty stop token is passed.
    if (!finish(loop, op, std::chrono::seconds(5), {})) return Error("pulse: start: timed out");
    return {};
}

void MonitorCapture::stop() {
    LoopLock lk(impl_->loop.get());
    if (!impl_->stream) return;
    // The stream is disconnected, then released; a second call finds no stream and does nothing.
    // The loop and context stay until the capture is destroyed.
    pa_stream_disconnect(impl_->stream.get());
    impl_->stream.reset();
}

}  // namespace velkor::pulse

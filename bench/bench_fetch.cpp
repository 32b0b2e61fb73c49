// The floor of the harvest's own work: the same thumbnail addresses fetched and each
// decoded with libjpeg-turbo into memory. By default one after another over one
// kept-alive libcurl connection; with --in-flight N as an overlapped harvest would do it:
// a libcurl multi loop with up to N of the next pictures requested ahead, at most M
// connections to the host, every result consumed strictly in page order and each picture
// given 9 attempts. With --decoders D the overlapped loop hands each body, the moment it has
// come, to a pool of D threads decoding side by side, as the program's fetcher does, each
// picture into memory of its own, kept to the end as the program keeps it (--reuse: one
// buffer a thread, which spares the fresh memory's page faults); 0: decoded on the loop's
// thread in page order into one buffer. Prints one line of JSON; exits 1 when any
// picture failed.
//
//   lumora_bench_fetch --port P --count N [--hosts H] [--in-flight N [--host-connections M]
//                      [--decoders D [--reuse]]] [--tls-port Q [--h2]]
//
// With --tls-port the thumbnails are those of a web profile's pages over HTTPS, verified
// against SSL_CERT_FILE's authority as the program verifies them; with --h2 as well over
// HTTP/2, all of them streams of one connection.
//
// With --hosts the addresses are spread over H hosts as the fake service's --thumb-hosts
// spreads them.
#include <curl/curl.h>
#include <jpeglib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{

struct TJpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

size_t collect(char *data, size_t size, size_t count, void *user)
{
    auto *body = static_cast<std::vector<unsigned char> *>(user);
    body->insert(body->end(), data, data + size * count);
    return size * count;
}

// Memory for a picture's pixels, left as it comes (as a QImage's is): zeroing it first
// would be work of the floor's own.
struct TPixels {
    std::unique_ptr<unsigned char[]> bytes;
    size_t size = 0;
    size_t capacity = 0;
    unsigned char *data() { return bytes.get(); }
    void resize(size_t n)
    {
        if (n > capacity) {
            bytes.reset(new unsigned char[n]);
            capacity = n;
        }
        size = n;
    }
};

// Decodes into pixels; the byte count, or -1 on a broken file.
long decode(const std::vector<unsigned char> &file, TPixels &pixels)
{
    jpeg_decompress_struct cinfo;
    TJpegError err;
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = [](j_common_ptr c) { std::longjmp(reinterpret_cast<TJpegError *>(c->err)->jump, 1); };
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return -1;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, file.data(), (unsigned long)file.size());
    jpeg_read_header(&cinfo, TRUE);
    jpeg_start_decompress(&cinfo);
    const size_t stride = size_t(cinfo.output_width) * size_t(cinfo.output_components);
    pixels.resize(stride * cinfo.output_height);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = pixels.data() + stride * cinfo.output_scanline;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return long(pixels.size);
}

constexpr int kAttempts = 9;

// As the fake service spreads them: picture n on host n % hosts.
int gHosts = 1;

int gTlsPort = 0;
bool gH2 = false;
// The pool keeps every picture it decoded until the end, as a harvest must; with --reuse
// each thread decodes into one buffer again and again.
bool gKeep = true;

std::string thumbnailUrl(int port, int n)
{
    if (gTlsPort > 0)
        return "https://cdn.localhost:" + std::to_string(gTlsPort) + "/th?id=OIP." + std::to_string(n) + "&pid=Api";
    return "http://im" + std::to_string(n % gHosts) + ".localhost:" + std::to_string(port) +
           "/i?id=" + std::to_string(n);
}

void trust(CURL *curl)
{
    if (const char *ca = std::getenv("SSL_CERT_FILE"); gTlsPort > 0 && ca && *ca)
        curl_easy_setopt(curl, CURLOPT_CAINFO, ca);
    if (gH2) {
        curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_2TLS));
        curl_easy_setopt(curl, CURLOPT_PIPEWAIT, 1L);
    }
}

struct TResult {
    int ok = 0;
    long long pixelBytes = 0;
    long connects = 0;
};

TResult fetchSequential(int port, int count)
{
    TResult result;
    CURL *curl = curl_easy_init();
    std::vector<unsigned char> body;
    TPixels pixels;
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    trust(curl);
    for (int n = 0; n < count; ++n) {
        const std::string url = thumbnailUrl(port, n);
        body.clear();
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        long status = 0;
        const CURLcode code = curl_easy_perform(curl);
        long connects = 0;
        curl_easy_getinfo(curl, CURLINFO_NUM_CONNECTS, &connects);
        result.connects += connects;
        if (code != CURLE_OK)
            continue;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        if (status != 200)
            continue;
        const long bytes = decode(body, pixels);
        if (bytes < 0)
            continue;
        result.pixelBytes += bytes;
        ++result.ok;
    }
    curl_easy_cleanup(curl);
    return result;
}

// Bodies decoded side by side on threads of their own, in whatever order they come.
class TDecoders
{
public:
    TDecoders(int threads, bool keepPictures) : keep(keepPictures)
    {
        for (int n = 0; n < threads; ++n)
            pool.emplace_back([this] { run(); });
    }
    ~TDecoders() { finish(); }
    void add(std::vector<unsigned char> body)
    {
        {
            const std::lock_guard l(lock);
            queue.push_back(std::move(body));
        }
        wake.notify_one();
    }
    // Until every body added has been decoded.
    void finish()
    {
        {
            const std::lock_guard l(lock);
            closing = true;
        }
        wake.notify_all();
        for (std::thread &t : pool)
            t.join();
        pool.clear();
    }
    std::atomic<long long> pixelBytes{0};
    std::atomic<int> decoded{0};
    std::atomic<int> broken{0};

private:
    const bool keep;
    std::vector<TPixels> kept;
    void run()
    {
        TPixels pixels;
        for (;;) {
            std::vector<unsigned char> body;
            {
                std::unique_lock l(lock);
                wake.wait(l, [this] { return closing || !queue.empty(); });
                if (queue.empty())
                    return;
                body = std::move(queue.front());
                queue.pop_front();
            }
            if (keep)
                pixels = {};
            const long bytes = decode(body, pixels);
            if (bytes < 0) {
                ++broken;
            } else {
                pixelBytes += bytes;
                ++decoded;
                if (keep) {
                    const std::lock_guard l(lock);
                    kept.push_back(std::move(pixels));
                }
            }
        }
    }
    std::mutex lock;
    std::condition_variable wake;
    std::deque<std::vector<unsigned char>> queue;
    bool closing = false;
    std::vector<std::thread> pool;
};

// One picture of the window ahead of the consumer.
struct TSlot {
    CURL *easy = nullptr;
    int picture = -1;
    int attempts = 0;
    bool done = false;
    bool failed = false;
    std::string url;
    std::vector<unsigned char> body;
};

TResult fetchOverlapped(int port, int count, int inFlight, int hostConnections, int decoderThreads)
{
    TResult result;
    std::unique_ptr<TDecoders> decoders =
        decoderThreads > 0 ? std::make_unique<TDecoders>(decoderThreads, gKeep) : nullptr;
    CURLM *multi = curl_multi_init();
    curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, long(gH2 ? 1 : hostConnections));
    curl_multi_setopt(multi, CURLMOPT_PIPELINING, long(CURLPIPE_MULTIPLEX));
    // Room in the cache for every connection the host may have, so none is dropped and
    // opened again.
    curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, long(std::max(inFlight, hostConnections * gHosts)));
    std::vector<TSlot> slots(size_t(std::max(1, inFlight)));
    for (TSlot &slot : slots) {
        slot.easy = curl_easy_init();
        curl_easy_setopt(slot.easy, CURLOPT_WRITEFUNCTION, collect);
        curl_easy_setopt(slot.easy, CURLOPT_WRITEDATA, &slot.body);
        trust(slot.easy);
        curl_easy_setopt(slot.easy, CURLOPT_PRIVATE, &slot);
    }
    auto request = [&](TSlot &slot) {
        slot.body.clear();
        ++slot.attempts;
        curl_easy_setopt(slot.easy, CURLOPT_URL, slot.url.c_str());
        curl_multi_add_handle(multi, slot.easy);
    };
    // Picture n lives in slot n % size while it is ahead of the consumer.
    auto slotOf = [&](int n) -> TSlot & { return slots[size_t(n) % slots.size()]; };
    int next = 0; // first picture not requested yet
    int head = 0; // next picture to consume
    TPixels pixels;
    bool broken = false;
    while (head < count && !broken) {
        while (next < count && next - head < int(slots.size())) {
            TSlot &slot = slotOf(next);
            slot.picture = next;
            slot.attempts = 0;
            slot.done = slot.failed = false;
            slot.url = thumbnailUrl(port, next);
            request(slot);
            ++next;
        }
        int running = 0;
        curl_multi_perform(multi, &running);
        int queued = 0;
        while (CURLMsg *msg = curl_multi_info_read(multi, &queued)) {
            if (msg->msg != CURLMSG_DONE)
                continue;
            TSlot *slot = nullptr;
            curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char **>(&slot));
            const CURLcode code = msg->data.result;
            curl_multi_remove_handle(multi, msg->easy_handle);
            long status = 0;
            long connects = 0;
            curl_easy_getinfo(slot->easy, CURLINFO_RESPONSE_CODE, &status);
            curl_easy_getinfo(slot->easy, CURLINFO_NUM_CONNECTS, &connects);
            result.connects += connects;
            if (code == CURLE_OK && status == 200) {
                slot->done = true;
                if (decoders)
                    decoders->add(std::move(slot->body));
            } else if (slot->attempts < kAttempts)
                request(*slot);
            else
                slot->done = slot->failed = true;
        }
        // Strictly in page order: a later picture that is ready waits for the earlier ones.
        const int consumedBefore = head;
        while (head < count && slotOf(head).done) {
            TSlot &slot = slotOf(head);
            const long bytes = slot.failed ? -1 : decoders ? 0 : decode(slot.body, pixels);
            if (bytes < 0) {
                broken = true;
                break;
            }
            result.pixelBytes += bytes;
            ++result.ok;
            slot.done = false;
            ++head;
        }
        // Pictures consumed leave room to request more before waiting.
        if (head == consumedBefore && !broken)
            curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    if (decoders) {
        decoders->finish();
        result.pixelBytes = decoders->pixelBytes;
        result.ok = std::min(result.ok, int(decoders->decoded));
    }
    for (TSlot &slot : slots) {
        curl_multi_remove_handle(multi, slot.easy);
        curl_easy_cleanup(slot.easy);
    }
    curl_multi_cleanup(multi);
    return result;
}

} // namespace

int main(int argc, char *argv[])
{
    int port = 0;
    int count = 999;
    int inFlight = 0;
    int hostConnections = 6;
    int decoders = 0;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--port") == 0)
            port = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--count") == 0)
            count = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--in-flight") == 0)
            inFlight = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--host-connections") == 0)
            hostConnections = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--decoders") == 0)
            decoders = std::max(0, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--hosts") == 0)
            gHosts = std::max(1, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--tls-port") == 0)
            gTlsPort = std::atoi(argv[i + 1]);
    }
    for (int i = 1; i < argc; ++i) {
        gH2 = gH2 || std::strcmp(argv[i], "--h2") == 0;
        gKeep = gKeep && std::strcmp(argv[i], "--reuse") != 0;
    }
    curl_global_init(CURL_GLOBAL_DEFAULT);
    const auto start = std::chrono::steady_clock::now();
    const TResult r =
        inFlight > 0 ? fetchOverlapped(port, count, inFlight, hostConnections, decoders) : fetchSequential(port, count);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    curl_global_cleanup();
    std::printf("{\"wall_s\": %.6f, \"pictures\": %d, \"pixel_bytes\": %lld, \"connects\": %ld, \"decoders\": %d, "
                "\"complete\": %s}\n",
                wall, r.ok, r.pixelBytes, r.connects, inFlight > 0 ? decoders : 0, r.ok == count ? "true" : "false");
    return r.ok == count ? 0 : 1;
}

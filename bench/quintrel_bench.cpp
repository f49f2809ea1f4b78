// Quintrel's side of the console benchmark: the real console component and
// the real log view in a window, measured from inside the process. Each mode
// prints one JSON object on its last line of output.
//   flood GEN N [--stall-at K --stall-ms MS]   Execute until the Nth line is shown
//   latency GEN COUNT INTERVAL_MS              line write -> line painted
//   naive GEN N CAP_S                          the whole view rewritten at every line
//   resize LINES                               rewrapping a view of LINES long lines
//   long GEN N                                 a long run: flood, then scrolls, resizes, a copy, the disk
//   startup-form                               exec -> first paint of the program's window
//                                              (QUINTREL_BENCH_T0_NS; quintrel_bench_minimal is the peer)
//   startup-idle                               the program's window 2 s after its start: resident
//                                              size and the heap in use
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>
#ifdef _WIN32
#include <windows.h>
#include <psapi.h>
#endif
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "app/startup.h"
#include "bench/first_paint.h"
#include "platform/dos_command/console_lines.h"
#include "platform/dos_command/dos_command.h"
#include "platform/widgets/rich_edit.h"

namespace {

long long nowNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

#ifdef _WIN32
// The working set stands in for the resident size; its peak cannot be reset,
// so a peak is the process's own since it started.
long statusKb(const char *field)
{
    PROCESS_MEMORY_COUNTERS c{};
    c.cb = sizeof c;
    if (!K32GetProcessMemoryInfo(GetCurrentProcess(), &c, sizeof c))
        return 0;
    const std::string f = field;
    return static_cast<long>((f == "VmHWM:" ? c.PeakWorkingSetSize : c.WorkingSetSize) / 1024);
}

void resetPeak() {}
#else
long statusKb(const char *field)
{
    std::ifstream in("/proc/self/status");
    std::string key;
    while (in >> key) {
        if (key == field) {
            long kb = 0;
            in >> kb;
            return kb;
        }
        in.ignore(1 << 20, '\n');
    }
    return 0;
}

// Makes the peak resident size start again from the present one.
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }
#endif

std::pair<long long, long long> readReport(const QString &path)
{
    QFile f(path);
    long long a = 0, b = 0;
    if (f.open(QIODevice::ReadOnly))
        std::sscanf(f.readAll().constData(), "%lld %lld", &a, &b);
    return {a, b};
}

// The longest gap between ticks of a 1 ms timer: how long the event loop stalled.
class StallMeter
{
public:
    void start(QObject *ctx)
    {
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, ctx, [this] {
            const long long t = nowNs();
            maxGap_ = std::max(maxGap_, t - last_);
            last_ = t;
        });
        last_ = nowNs();
        timer_.start(1);
    }
    void stop() { timer_.stop(); }
    double maxGapMs() const { return static_cast<double>(maxGap_) / 1e6; }

private:
    QTimer timer_;
    long long last_ = 0, maxGap_ = 0;
};

struct Window
{
    QWidget top;
    TRichEdit *view = nullptr;
    Window()
    {
        // The size of the log page of the main window.
        top.resize(389, 213);
        view = new TRichEdit(&top);
        view->setGeometry(0, 0, 389, 213);
        top.show();
    }
};

void settle(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

int flood(const QString &gen, qsizetype n, qsizetype stallAt, int stallMs)
{
    Window w;
    settle(300);
    QTemporaryDir tmp;
    const QString report = tmp.filePath(QStringLiteral("report"));
    TDosCommand dos;
    dos.Arguments = {gen, QString::number(n), QStringLiteral("--report"), report};
    dos.CommandLine = dos.Arguments.join(QLatin1Char(' '));
    bool stalled = false;
    QObject::connect(&dos, &TDosCommand::OnNewLine, w.view, [&](QObject *, const QByteArray &, TOutputType) {
        // As DosCommand1NewLine does.
        w.view->assignLines(dos.ConsoleLines());
        if (stallAt > 0 && !stalled && w.view->lineCount() >= stallAt) {
            stalled = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(stallMs));
        }
    });
    long long t0 = 0, tShown = 0;
    bool terminated = false;
    QObject::connect(w.view, &TRichEdit::painted, w.view, [&](qsizetype shown) {
        if (shown == n && tShown == 0 && w.view->isFollowingEnd())
            tShown = nowNs();
    });
    QObject::connect(&dos, &TDosCommand::OnTerminated, w.view, [&] { terminated = true; });

    const long idleKb = statusKb("VmRSS:");
    resetPeak();
    StallMeter meter;
    meter.start(w.view);
    t0 = nowNs();
    dos.Execute();
    while (tShown == 0 || !terminated)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    meter.stop();
    const long peakKb = statusKb("VmHWM:");
    const auto [ws, we] = readReport(report);
    const bool ordered = [&] {
        bool ok = dos.ConsoleLines()->Count() == n;
        dos.ConsoleLines()->forEach(0, n, [&](qsizetype i, QByteArrayView v) {
            ok = ok && v.size() == 79 && std::atoll(std::string(v.data(), 10).c_str()) == i;
        });
        return ok;
    }();
    std::printf("{\"mode\":\"flood\",\"n\":%lld,\"wall_s\":%.6f,\"peak_rss_kb\":%ld,\"max_gap_ms\":%.3f,"
                "\"child_write_s\":%.6f,\"bytes\":%llu,\"complete\":%s,\"stall_ms\":%d}\n",
                static_cast<long long>(n), static_cast<double>(tShown - t0) / 1e9, peakKb - idleKb, meter.maxGapMs(),
                static_cast<double>(we - ws) / 1e9, static_cast<unsigned long long>(dos.ConsoleLines()->bytes()),
                ordered ? "true" : "false", stallAt > 0 ? stallMs : 0);
    return ordered ? 0 : 1;
}

int latency(const QString &gen, qsizetype n, int intervalMs)
{
    Window w;
    settle(300);
    TDosCommand dos;
    dos.Arguments = {gen, QString::number(n), QStringLiteral("--interval-ms"), QString::number(intervalMs)};
    dos.CommandLine = dos.Arguments.join(QLatin1Char(' '));
    QObject::connect(&dos, &TDosCommand::OnNewLine, w.view,
                     [&](QObject *, const QByteArray &, TOutputType) { w.view->assignLines(dos.ConsoleLines()); });
    std::vector<double> lat;
    qsizetype seen = 0;
    QObject::connect(w.view, &TRichEdit::painted, w.view, [&](qsizetype shown) {
        const long long t = nowNs();
        if (shown <= seen)
            return;
        dos.ConsoleLines()->forEach(seen, shown, [&](qsizetype, QByteArrayView v) {
            lat.push_back(static_cast<double>(t - std::atoll(std::string(v.data(), 20).c_str())) / 1e6);
        });
        seen = shown;
    });
    bool terminated = false;
    QObject::connect(&dos, &TDosCommand::OnTerminated, w.view, [&] { terminated = true; });
    StallMeter meter;
    meter.start(w.view);
    dos.Execute();
    while (!terminated || seen < n)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    std::sort(lat.begin(), lat.end());
    auto pct = [&](double p) {
        return lat.empty() ? 0.0 : lat[std::min(lat.size() - 1, static_cast<size_t>(p * lat.size()))];
    };
    std::printf("{\"mode\":\"latency\",\"n\":%zu,\"p50_ms\":%.3f,\"p99_ms\":%.3f,\"max_ms\":%.3f}\n", lat.size(),
                pct(0.5), pct(0.99), lat.empty() ? 0.0 : lat.back());
    return 0;
}

int naive(const QString &gen, qsizetype n, int capS)
{
    // The straightforward view: every line rewrites the whole text.
    QWidget top;
    top.resize(389, 213);
    auto *edit = new QPlainTextEdit(&top);
    edit->setGeometry(0, 0, 389, 213);
    edit->setReadOnly(true);
    top.show();
    settle(300);
    TDosCommand dos;
    dos.Arguments = {gen, QString::number(n)};
    dos.CommandLine = dos.Arguments.join(QLatin1Char(' '));
    qsizetype shown = 0;
    long long rewrites = 0;
    QObject::connect(&dos, &TDosCommand::OnNewLine, edit, [&](QObject *, const QByteArray &, TOutputType) {
        const TConsoleLinesPtr lines = dos.ConsoleLines();
        QString all;
        lines->forEach(0, lines->Count(), [&](qsizetype i, QByteArrayView v) {
            if (i)
                all += QLatin1Char('\n');
            all += QString::fromUtf8(v);
        });
        shown = lines->Count();
        edit->setPlainText(all);
        edit->verticalScrollBar()->setValue(edit->verticalScrollBar()->maximum());
        ++rewrites;
    });
    bool terminated = false;
    QObject::connect(&dos, &TDosCommand::OnTerminated, edit, [&] { terminated = true; });
    const long idleKb = statusKb("VmRSS:");
    resetPeak();
    const long long t0 = nowNs();
    dos.Execute();
    bool capped = false;
    while (!terminated || shown < n) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
        if (nowNs() - t0 > capS * 1000000000LL) {
            capped = true;
            break;
        }
    }
    edit->viewport()->repaint();
    const long long t1 = nowNs();
    std::printf("{\"mode\":\"naive\",\"n\":%lld,\"shown\":%lld,\"wall_s\":%.6f,\"peak_rss_kb\":%ld,\"rewrites\":%lld,"
                "\"capped\":%s}\n",
                static_cast<long long>(n), static_cast<long long>(shown), static_cast<double>(t1 - t0) / 1e9,
                statusKb("VmHWM:") - idleKb, rewrites, capped ? "true" : "false");
    std::fflush(stdout);
    // A capped run leaves events queued; end without waiting for them.
    std::_Exit(0);
}

int resize(qsizetype n)
{
    Window w;
    auto lines = std::make_shared<TConsoleLines>();
    QByteArray line(200, 'x');
    for (qsizetype i = 0; i < n; ++i) {
        for (qsizetype k = 9, v = i; k >= 0; --k, v /= 10)
            line[k] = static_cast<char>('0' + v % 10);
        for (int k = 20; k < 200; k += 9)
            line[k] = ' ';
        lines->Add(line);
    }
    w.view->assignLines(lines);
    settle(300);
    double worst = 0;
    int widths[] = {300, 389, 250, 389, 150, 389};
    for (int pass = 0; pass < 2; ++pass) {
        for (int width : widths) {
            const long long t0 = nowNs();
            w.view->resize(width, 213);
            w.view->viewport()->repaint();
            worst = std::max(worst, static_cast<double>(nowNs() - t0) / 1e6);
        }
        // Then away from the end, in the middle of the log.
        w.view->verticalScrollBar()->setValue(w.view->verticalScrollBar()->maximum() / 2);
        settle(50);
    }
    std::printf("{\"mode\":\"resize\",\"n\":%lld,\"max_ms\":%.3f}\n", static_cast<long long>(n), worst);
    return 0;
}

// Milliseconds of f, the view repainted synchronously at its end.
template <typename F>
double timedMs(TRichEdit *view, F f)
{
    const long long t0 = nowNs();
    f();
    view->viewport()->repaint();
    return static_cast<double>(nowNs() - t0) / 1e6;
}

#ifdef _WIN32
// What the file takes on disk: its size, less for a sparse or compressed file.
std::uint64_t diskBytes(const std::filesystem::path &p)
{
    if (p.empty())
        return 0;
    DWORD high = 0;
    const DWORD low = GetCompressedFileSizeW(p.c_str(), &high);
    if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR)
        return 0;
    return (static_cast<std::uint64_t>(high) << 32) | low;
}
#else
std::uint64_t diskBytes(const std::filesystem::path &p)
{
    struct stat st = {};
    return !p.empty() && ::stat(p.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_blocks) * 512 : 0;
}
#endif

int longRun(const QString &gen, qsizetype n)
{
    Window w;
    settle(300);
    // A log kept in memory (an unusable state folder) tells so in an error box: closed at once.
    QTimer boxes;
    QObject::connect(&boxes, &QTimer::timeout, w.view, [] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget()))
            box->button(QMessageBox::Ok)->click();
    });
    boxes.start(20);
    TDosCommand dos;
    dos.Arguments = {gen, QString::number(n)};
    dos.CommandLine = dos.Arguments.join(QLatin1Char(' '));
    QObject::connect(&dos, &TDosCommand::OnNewLine, w.view,
                     [&](QObject *, const QByteArray &, TOutputType) { w.view->assignLines(dos.ConsoleLines()); });
    long long t0 = 0, tShown = 0;
    bool terminated = false;
    QObject::connect(w.view, &TRichEdit::painted, w.view, [&](qsizetype shown) {
        if (shown == n && tShown == 0 && w.view->isFollowingEnd())
            tShown = nowNs();
    });
    QObject::connect(&dos, &TDosCommand::OnTerminated, w.view, [&] { terminated = true; });
    const long idleKb = statusKb("VmRSS:");
    resetPeak();
    StallMeter meter;
    meter.start(w.view);
    t0 = nowNs();
    dos.Execute();
    while (tShown == 0 || !terminated)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    meter.stop();
    const long floodPeakKb = statusKb("VmHWM:");
    const TConsoleLinesPtr lines = dos.ConsoleLines();

    // Scrolls to the first line, the middle and the end, each from elsewhere.
    QScrollBar *bar = w.view->verticalScrollBar();
    const double toFirst = timedMs(w.view, [&] { bar->setValue(bar->minimum()); });
    const double toMiddle = timedMs(w.view, [&] { bar->setValue((bar->minimum() + bar->maximum()) / 2); });
    const double toEnd = timedMs(w.view, [&] { bar->setValue(bar->maximum()); });
    double resizeMs = 0;
    for (int pass = 0; pass < 2; ++pass) {
        for (int width : {300, 389, 250, 389}) {
            resizeMs = std::max(resizeMs, timedMs(w.view, [&] { w.view->resize(width, 213); }));
            settle(20);
        }
        bar->setValue((bar->minimum() + bar->maximum()) / 2);
        settle(20);
    }
    // Ctrl+A, Ctrl+C: the selection's text (bounded), as the clipboard gets it.
    qsizetype copied = 0;
    const double copyMs = timedMs(w.view, [&] {
        w.view->selectAll();
        copied = w.view->selectedText().size();
    });
    const long peakKb = std::max(floodPeakKb, statusKb("VmHWM:"));
    // Every line in place, on a sample spread over the whole log.
    bool ordered = lines->Count() == n;
    for (qsizetype k = 0; k < 1000 && ordered; ++k) {
        const qsizetype i = k * (n - 1) / 999;
        const QByteArray v = (*lines)[i];
        ordered = v.size() == 79 && std::atoll(std::string(v.constData(), 10).c_str()) == i;
    }
    std::printf("{\"mode\":\"long\",\"n\":%lld,\"wall_s\":%.6f,\"flood_peak_rss_kb\":%ld,\"peak_rss_kb\":%ld,"
                "\"max_gap_ms\":%.3f,\"scroll_first_ms\":%.3f,\"scroll_middle_ms\":%.3f,\"scroll_end_ms\":%.3f,"
                "\"resize_ms\":%.3f,\"copy_ms\":%.3f,\"copied_chars\":%lld,\"log_disk_bytes\":%llu,"
                "\"in_file\":%s,\"complete\":%s}\n",
                static_cast<long long>(n), static_cast<double>(tShown - t0) / 1e9, floodPeakKb - idleKb,
                peakKb - idleKb, meter.maxGapMs(), toFirst, toMiddle, toEnd, resizeMs, copyMs,
                static_cast<long long>(copied), static_cast<unsigned long long>(diskBytes(lines->path())),
                lines->path().empty() ? "false" : "true", ordered ? "true" : "false");
    std::fflush(stdout);
    return ordered ? 0 : 1;
}

bool idleProbe = false;

// The idle figures: what the window holds once the start is over (the work
// after the first paint done), without any run of the server.
void reportIdle()
{
    long long heap = -1, mapped = -1;
#ifdef __GLIBC__
    const struct mallinfo2 m = mallinfo2();
    heap = static_cast<long long>(m.uordblks);
    mapped = static_cast<long long>(m.hblkhd);
#endif
    std::printf("{\"mode\":\"startup-idle\",\"rss_kb\":%ld,\"heap_bytes\":%lld,\"heap_mmapped_bytes\":%lld}\n",
                statusKb("VmRSS:"), heap, mapped);
    std::fflush(stdout);
    std::_Exit(0);
}

void installIdleProbe()
{
    if (idleProbe)
        QTimer::singleShot(2000, QCoreApplication::instance(), reportIdle);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(installIdleProbe)

int main(int argc, char **argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "startup-form" || mode == "startup-idle") {
        idleProbe = mode == "startup-idle";
        // The program as it starts, without the mode argument.
        argv[1] = argv[0];
        return quintrelMain(argc - 1, argv + 1);
    }
    QApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    auto arg = [&](int i) { return i < args.size() ? args.at(i) : QString(); };
    if (mode == "flood") {
        qsizetype stallAt = 0;
        int stallMs = 0;
        for (int i = 4; i + 1 < args.size(); i += 2) {
            if (args.at(i) == QLatin1String("--stall-at"))
                stallAt = args.at(i + 1).toLongLong();
            else if (args.at(i) == QLatin1String("--stall-ms"))
                stallMs = args.at(i + 1).toInt();
        }
        return flood(arg(2), arg(3).toLongLong(), stallAt, stallMs);
    }
    if (mode == "latency")
        return latency(arg(2), arg(3).toLongLong(), arg(4).toInt());
    if (mode == "naive")
        return naive(arg(2), arg(3).toLongLong(), arg(4).toInt());
    if (mode == "resize")
        return resize(arg(2).toLongLong());
    if (mode == "long")
        return longRun(arg(2), arg(3).toLongLong());
    std::fprintf(stderr, "usage: %s flood|latency|naive|resize|long|startup-form|startup-idle ...\n", argv[0]);
    return 2;
}

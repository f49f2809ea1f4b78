#include "platform/dos_command/dos_command.h"

#include <QCoreApplication>
#include <QList>
#include <QPointer>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/dos_command/line_cutter.h"
#include "platform/dos_command/console_logs.h"
#include "platform/dos_command/console_process.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace cp = console_process;

// One read takes at most what a pipe holds by default: a buffer of that size
// stays in the cache, which a flood feels more than the number of reads.
constexpr std::size_t kReadSize = 64 * 1024;
// The window thread hands out lines for at most this long before it lets
// other events in, so that a flood never makes the window unresponsive.
constexpr auto kDeliverySlice = std::chrono::milliseconds(8);

// The start of a run as it names its log file; taken on the window thread.
std::string stamp()
{
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &tm);
    return text;
}

} // namespace

// What the workers and the window thread share. Everything here is guarded by
// `mutex` except the atomics.
struct Shared {
    std::mutex mutex;
    TConsoleLinesPtr current = std::make_shared<TConsoleLines>();
    std::vector<int> abandoned; // children left running by a time limit, to reap later
};

struct Run {
    // Set on the window thread before the worker starts, then read-only.
    std::vector<std::string> argv;
    std::vector<std::string> env;
    std::filesystem::path logDir; // where the run's console log is made
    std::string stamp;
    QString commandLine;
    int maxAfterBeginning = 0;
    int maxAfterLastOutput = 0;

    std::thread thread;
    cp::Waker waker;
    std::atomic<bool> stop{false};          // the component is going away
    std::atomic<bool> notifyPending{false}; // a delivery is queued for the window thread

    // Guarded by Shared::mutex.
    LineCutter cutter;
    bool ended = false;   // the watch is over, every line is in the list
    bool failed = false;  // no child; `failure` says why
    QString failure;

    // Window thread only.
    bool reported = false;

    // The run's own list, backed by its log file (held open by the list).
    TConsoleLinesPtr lines;
    // Guarded by Shared::mutex: why the child could no longer be read.
    QString broken;
};
using RunPtr = std::shared_ptr<Run>;

struct TDosCommand::Impl {
    TDosCommand *q = nullptr;
    std::shared_ptr<Shared> shared = std::make_shared<Shared>();
    std::vector<RunPtr> runs;  // window thread only
    qsizetype delivered = 0;   // lines of shared->current raised so far; window thread only
    bool destroying = false;
    QTimer continuation;               // resumes deliveries cut short by their time slice
    std::vector<RunPtr> continuing;    // window thread only

    void work(const RunPtr &run);
    void watch(const RunPtr &run, cp::Child &child);
    void broken(const RunPtr &run, cp::Child &child, const char *what) noexcept;
    void tell(const QString &notice);
    void notify(const RunPtr &run);
    void deliver(const RunPtr &run);
    void retire(const RunPtr &run);
    void reapAbandoned();
};

TDosCommand::TDosCommand(QObject *owner) : QObject(owner), d(std::make_unique<Impl>())
{
    d->q = this;
    d->continuation.setSingleShot(true);
    d->continuation.setInterval(0);
    connect(&d->continuation, &QTimer::timeout, this, [impl = d.get()] {
        std::vector<RunPtr> runs;
        runs.swap(impl->continuing);
        for (const RunPtr &run : runs)
            impl->deliver(run);
    });
}

TDosCommand::~TDosCommand()
{
    d->destroying = true;
    for (const RunPtr &run : d->runs) {
        run->stop = true;
        run->waker.Wake();
    }
    // Each worker hands its live child to a drain and returns at once.
    for (const RunPtr &run : d->runs)
        if (run->thread.joinable())
            run->thread.join();
    QCoreApplication::removePostedEvents(this, QEvent::MetaCall);
    d->reapAbandoned();
}

TConsoleLinesPtr TDosCommand::ConsoleLines() const
{
    std::lock_guard lock(d->shared->mutex);
    return d->shared->current;
}

void TDosCommand::Execute()
{
    if (CommandLine.isEmpty())
        return;
    d->reapAbandoned();
    auto run = std::make_shared<Run>();
    // UTF-8 on both systems: the Windows back end turns it into UTF-16, where
    // the ANSI code page would have lost what it cannot hold.
    for (const QString &a : Arguments)
        run->argv.push_back(a.toStdString());
    // The environment is read here, on the window thread, never by a worker.
    run->env = cp::ChildEnvironment();
    run->logDir = cp::ConsoleDirectory();
    run->stamp = stamp();
    // Made here, so that the list the view is given is the run's from the start.
    run->lines = std::make_shared<TConsoleLines>(cp::CreateLog(run->logDir, run->stamp));
    run->commandLine = CommandLine;
    run->maxAfterBeginning = MaxTimeAfterBeginning;
    run->maxAfterLastOutput = MaxTimeAfterLastOutput;
    {
        // A run still alive goes on appending, now to the new list.
        std::lock_guard lock(d->shared->mutex);
        d->shared->current = run->lines;
    }
    d->delivered = 0;
    d->runs.push_back(run);
    Impl *impl = d.get();
    run->thread = std::thread([impl, run] { impl->work(run); });
}

// The worker: starts the child, reads until the watch ends. It takes the
// shared lock only to append, never waits for the window thread.
void TDosCommand::Impl::work(const RunPtr &run)
{
    cp::Child child;
    try {
        watch(run, child);
    } catch (const std::exception &e) {
        broken(run, child, e.what());
    } catch (...) {
        broken(run, child, "an unknown failure");
    }
}

// The worker met a failure it cannot go on from (no memory, ...): the run
// ends as one whose child could no longer be read. The lines so far stay; the
// child goes on, its output kept in the run's log, and the operator is told once.
void TDosCommand::Impl::broken(const RunPtr &run, cp::Child &child, const char *what) noexcept
{
    try {
        const bool live = child.output != cp::kNoHandle;
        {
            std::lock_guard lock(shared->mutex);
            const std::string &partial = run->cutter.Partial();
            if (live)
                cp::HandToDrain(child, run->lines->File(),
                                shared->current == run->lines ? std::string_view() : std::string_view(partial));
            else
                cp::Close(child);
            if (live)
                shared->abandoned.push_back(child.pid);
            QString where = run->lines->Path().empty()
                                ? QString()
                                : QStringLiteral("; the rest of its output goes into %1")
                                      .arg(QString::fromStdString(run->lines->Path().string()));
            run->broken = QStringLiteral("The console of %1 could no longer be read (%2)%3.")
                              .arg(run->commandLine, QString::fromLocal8Bit(what), where);
            run->ended = true;
        }
        notify(run);
    } catch (...) {
        // Nothing more can be done here; the program goes on without this run's end.
    }
}

void TDosCommand::Impl::watch(const RunPtr &run, cp::Child &child)
{
    try {
        console_logs::Prune(run->logDir, run->lines->Path());
    } catch (const std::exception &) {
        // Old logs left for the next run to remove; this run goes on.
    }
    cp::StartResult start = cp::Start(run->argv, run->env);
    if (!start.started) {
        {
            std::lock_guard lock(shared->mutex);
            run->failed = true;
            if (start.noPipes)
                run->failure = run->commandLine + QStringLiteral(": ") + QString::fromLocal8Bit(start.error.c_str());
            else
                run->failure = run->commandLine + QStringLiteral(" doesn't exist.");
            run->ended = true;
        }
        notify(run);
        return;
    }
    child = start.child;
    cp::AttachKeeper(child, run->lines->File());
    const auto begun = Clock::now();
    auto lastLine = begun;
    std::vector<char> buffer(kReadSize);
    std::vector<std::string_view> lines;
    std::vector<QByteArrayView> views;

    // The cutter is fed under the lock (the window thread reads its unfinished
    // line); the list is written without it, so that a slow disk never keeps
    // the window thread waiting. Only this thread feeds this run's cutter, so
    // the views stay valid until the next Feed.
    const auto consume = [&](long n) {
        lines.clear();
        views.clear();
        TConsoleLinesPtr list;
        {
            std::lock_guard lock(shared->mutex);
            run->cutter.Feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)), lines);
            list = shared->current;
        }
        for (std::string_view l : lines)
            views.emplace_back(l.data(), static_cast<qsizetype>(l.size()));
        // The run's own log also takes its unfinished line at once.
        const bool owner = list == run->lines;
        const std::string &partial = run->cutter.Partial();
        list->AddBatch(views.data(), static_cast<qsizetype>(views.size()),
                       owner ? QByteArrayView(partial.data(), static_cast<qsizetype>(partial.size())) : QByteArrayView(),
                       owner);
        if (!lines.empty())
            lastLine = Clock::now();
    };
    const auto finishLines = [&] {
        std::string last;
        bool has;
        TConsoleLinesPtr list;
        {
            std::lock_guard lock(shared->mutex);
            has = run->cutter.Finish(last);
            list = shared->current;
        }
        if (has) {
            const QByteArrayView view(last.data(), static_cast<qsizetype>(last.size()));
            list->AddBatch(&view, 1, {}, list == run->lines);
        }
    };
    const auto markEnded = [&] {
        std::lock_guard lock(shared->mutex);
        run->ended = true;
    };
    // What of the unfinished line the run's log does not hold yet.
    const auto unwritten = [&] {
        std::lock_guard lock(shared->mutex);
        return shared->current == run->lines && run->lines->File() != cp::kNoHandle ? std::string()
                                                                                     : run->cutter.Partial();
    };
    const auto abandon = [&] { cp::HandToDrain(child, run->lines->File(), unwritten()); };

    bool outputOpen = true;
    for (;;) {
        // The time limits; a value below 1 is no limit.
        auto deadline = Clock::time_point::max();
        if (run->maxAfterBeginning >= 1)
            deadline = std::min(deadline, begun + std::chrono::seconds(run->maxAfterBeginning));
        if (run->maxAfterLastOutput >= 1)
            deadline = std::min(deadline, lastLine + std::chrono::seconds(run->maxAfterLastOutput));
        std::chrono::milliseconds timeout(-1);
        if (deadline != Clock::time_point::max()) {
            const auto now = Clock::now();
            if (now >= deadline) {
                // The watch ends; the child goes on, its output drained. The
                // unfinished line is ended in the log before the keeper appends.
                finishLines();
                cp::HandToDrain(child, run->lines->File(), {});
                {
                    std::lock_guard lock(shared->mutex);
                    shared->abandoned.push_back(child.pid);
                }
                markEnded();
                notify(run);
                return;
            }
            timeout = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
        }

        const cp::WaitResult w = cp::Wait(child, run->waker, outputOpen, timeout);
        if (run->stop) {
            abandon();
            return;
        }
        if (w == cp::WaitResult::Output) {
            const long n = cp::Read(child.output, buffer.data(), buffer.size(), false);
            if (n > 0) {
                consume(n);
                notify(run);
            } else if (n == 0) {
                outputOpen = false; // the child closed its output; wait for its end
            }
        } else if (w == cp::WaitResult::Ended) {
            // Everything written before the end is still read.
            bool atEnd = !outputOpen;
            while (!atEnd) {
                const long n = cp::Read(child.output, buffer.data(), buffer.size(), true);
                if (n <= 0) {
                    atEnd = n == 0;
                    break;
                }
                consume(n);
            }
            cp::Reap(child.pid);
            // The last line into the log before a keeper may append to it.
            finishLines();
            if (atEnd)
                cp::Close(child);
            else // something the child left behind still holds the pipe
                cp::HandToDrain(child, run->lines->File(), {});
            markEnded();
            notify(run);
            return;
        }
    }
}

// Worker or window thread: one queued delivery for whatever has arrived.
void TDosCommand::Impl::notify(const RunPtr &run)
{
    if (run->notifyPending.exchange(true))
        return;
    Impl *impl = this;
    QMetaObject::invokeMethod(q, [impl, run] { impl->deliver(run); }, Qt::QueuedConnection);
}

// Window thread: raises the events for what the run has brought since the last time.
void TDosCommand::Impl::deliver(const RunPtr &run)
{
    run->notifyPending = false;
    if (destroying || run->reported)
        return;
    bool ended, failed;
    QString failure, broken;
    {
        std::lock_guard lock(shared->mutex);
        ended = run->ended;
        failed = run->failed;
        failure = run->failure;
        broken = run->broken;
    }
    // What went wrong with the run's log or its reading, told once.
    if (const QString notice = run->lines->TakeNotice(); !notice.isEmpty())
        tell(notice);
    if (failed) {
        run->reported = true;
        retire(run);
        Q_EMIT q->OnError(q, failure);
        return;
    }

    QPointer<TDosCommand> self(q);
    const auto sliceEnd = Clock::now() + kDeliverySlice;
    // Lines are read from the list a few at a time, so that a flood pays one
    // look into the log per batch, not per line; never while a handler runs.
    // Local: a handler may run a nested event loop that delivers too.
    TConsoleLinesPtr batchList;
    qsizetype batchFrom = 0;
    QList<QByteArray> batch;
    for (unsigned k = 1;; ++k) {
        TConsoleLinesPtr list;
        qsizetype i, count;
        {
            std::lock_guard lock(shared->mutex);
            list = shared->current;
            count = list->Count();
            if (delivered >= count)
                break;
            i = delivered++;
        }
        if (list != batchList || i < batchFrom || i >= batchFrom + batch.size()) {
            batch.clear();
            batchList = list;
            batchFrom = i;
            // Long lines one by one: a batch holds little.
            const bool longLines = list->Bytes() / static_cast<std::uint64_t>(std::max<qsizetype>(count, 1)) > 4096;
            list->ForEach(i, std::min(count, i + (longLines ? 1 : 64)),
                          [&batch](qsizetype, QByteArrayView v) { batch.append(v.toByteArray()); });
            if (batch.isEmpty())
                break;
        }
        Q_EMIT q->OnNewLine(q, batch[i - batchFrom], TOutputType::CompleteLine);
        if (!self || destroying)
            return;
        if (k % 64 == 0 && Clock::now() >= sliceEnd) {
            // The rest after the other events have had their turn. A timer,
            // not a posted event: posted events that keep coming would hold
            // the window's timers back.
            if (!run->notifyPending.exchange(true)) {
                continuing.push_back(run);
                continuation.start();
            }
            return;
        }
    }
    if (!ended) {
        QByteArray partial;
        {
            std::lock_guard lock(shared->mutex);
            const std::string &p = run->cutter.Partial();
            partial = QByteArray(p.data(), static_cast<qsizetype>(p.size()));
        }
        if (!partial.isEmpty())
            Q_EMIT q->OnNewLine(q, partial, TOutputType::PartialLine);
        return;
    }
    if (!run->reported) {
        run->reported = true;
        retire(run);
        if (!broken.isEmpty())
            tell(broken);
        Q_EMIT q->OnTerminated(q);
    }
}

// Window thread: raises OnError once the current event is over, so that a
// flood's deliveries go on while the owner shows it.
void TDosCommand::Impl::tell(const QString &notice)
{
    QMetaObject::invokeMethod(q, [self = QPointer<TDosCommand>(q), notice] {
        if (self)
            Q_EMIT self->OnError(self, notice);
    }, Qt::QueuedConnection);
}

// Window thread: forgets a run whose worker has finished.
void TDosCommand::Impl::retire(const RunPtr &run)
{
    if (run->thread.joinable())
        run->thread.join(); // its last act was the notification that brought us here
    std::erase(runs, run);
}

void TDosCommand::Impl::reapAbandoned()
{
    std::lock_guard lock(shared->mutex);
    std::erase_if(shared->abandoned, [](int pid) { return cp::Reap(pid); });
}

#include "platform/dos_command/dos_command.h"

#include <QCoreApplication>
#include <QList>
#include <QPointer>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/dos_command/console_log_category.h"
#include "platform/dos_command/console_logs.h"
#include "platform/dos_command/console_process.h"
#include "platform/dos_command/dos_command_texts.h"
#include "platform/dos_command/line_cutter.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace cp = console_process;
namespace texts = dos_command_texts;

// One read takes at most what a pipe holds by default: a buffer of that size
// stays in the cache, which a flood feels more than the number of reads.
constexpr std::size_t kReadSize = 64 * 1024;
// The window thread hands out lines for at most this long before it lets
// other events in, so that a flood never makes the window unresponsive.
constexpr auto kDeliverySlice = std::chrono::milliseconds(8);
// Lines are read from the list this many at a time (long ones one by one), and
// the time slice is looked at after as many.
constexpr qsizetype kBatchLines = 64;
// Above this average a line counts as long.
constexpr std::uint64_t kLongLine = 4096;
// A message shows this many characters of each end of a longer command line,
// so that even the command of a megabyte-long field makes a box of a few lines.
constexpr qsizetype kShownEnd = 200;

// The command as a message shows it: whole, or its start and its end.
QString shownCommand(const QString &command)
{
    const QString ellipsis = QStringLiteral(" \u2026 ");
    if (command.size() <= 2 * kShownEnd + ellipsis.size())
        return command;
    // Never half of a character that takes two UTF-16 units.
    qsizetype head = kShownEnd;
    if (command[head - 1].isHighSurrogate())
        --head;
    qsizetype tail = kShownEnd;
    if (command[command.size() - tail].isLowSurrogate())
        --tail;
    return command.left(head) + ellipsis + command.right(tail);
}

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

// What the workers and the window thread share. Everything here is guarded by
// `mutex` except the atomics.
struct Shared
{
    std::mutex mutex;
    TConsoleLinesPtr current = std::make_shared<TConsoleLines>();
    std::vector<int> abandoned; // children left running by a time limit, to reap later
};

struct Run
{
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
    bool ended = false;  // the watch is over, every line is in the list
    bool failed = false; // no child; `failure` says why
    QString failure;

    // Window thread only.
    bool reported = false;

    // The run's own list, backed by its log file (held open by the list).
    TConsoleLinesPtr lines;
    // Guarded by Shared::mutex: why the child could no longer be read.
    QString broken;
};
using RunPtr = std::shared_ptr<Run>;

// The worker's watch of one run: starts the child and reads its output until
// the child ends, a time limit passes or the component goes. It takes the
// shared lock only to append, never waits for the window thread; `notify`
// tells the window thread that there is something new.
class Watch final
{
public:
    Watch(Shared &shared, RunPtr run, cp::Child &child, std::function<void()> notify)
        : shared_(shared), run_(std::move(run)), child_(child), notify_(std::move(notify))
    {}
    void go();

private:
    void pruneOldLogs();
    bool startChild();
    std::optional<std::chrono::milliseconds> timeLeft() const;
    void readSome();
    void consume(long n);
    void finishLines();
    std::string unwritten();
    void endByLimit();
    void endOfChild();
    void end();

    Shared &shared_;
    const RunPtr run_;
    cp::Child &child_;
    const std::function<void()> notify_;
    Clock::time_point begun_;
    Clock::time_point lastLine_;
    bool outputOpen_ = true;
    std::vector<char> buffer_;
    std::vector<std::string_view> lines_;
    std::vector<QByteArrayView> views_;
};

void Watch::go()
{
    pruneOldLogs();
    if (!startChild())
        return;
    buffer_.resize(kReadSize);
    for (;;) {
        const std::optional<std::chrono::milliseconds> timeout = timeLeft();
        if (!timeout) {
            endByLimit();
            return;
        }
        const cp::WaitResult w = cp::waitFor(child_, run_->waker, outputOpen_, *timeout);
        if (run_->stop) {
            cp::handToDrain(child_, run_->lines->file(), unwritten());
            return;
        }
        if (w == cp::WaitResult::Output) {
            readSome();
        } else if (w == cp::WaitResult::Ended) {
            endOfChild();
            return;
        }
    }
}

void Watch::pruneOldLogs()
{
    try {
        console_logs::Prune(run_->logDir, run_->lines->path());
    } catch (const std::exception &e) {
        // Old logs left for the next run to remove; this run goes on.
        qCInfo(lcConsole, "Old console logs are left in place: %s", e.what());
    }
}

// False when there is no child: the run has ended with its failure.
bool Watch::startChild()
{
    const cp::StartResult start = cp::start(run_->argv, run_->env);
    if (!start.started) {
        {
            std::lock_guard lock(shared_.mutex);
            run_->failed = true;
            if (start.withReason)
                run_->failure = texts::startFailed(shownCommand(run_->commandLine),
                                                   QString::fromLocal8Bit(start.error.c_str()));
            else
                run_->failure = texts::doesNotExist(shownCommand(run_->commandLine));
            run_->ended = true;
        }
        notify_();
        return false;
    }
    child_ = start.child;
    cp::attachKeeper(child_, run_->lines->file());
    begun_ = lastLine_ = Clock::now();
    return true;
}

// What is left until the nearer time limit (-1: there is none; a value below 1
// is no limit); nullopt once one has passed.
std::optional<std::chrono::milliseconds> Watch::timeLeft() const
{
    auto deadline = Clock::time_point::max();
    if (run_->maxAfterBeginning >= 1)
        deadline = std::min(deadline, begun_ + std::chrono::seconds(run_->maxAfterBeginning));
    if (run_->maxAfterLastOutput >= 1)
        deadline = std::min(deadline, lastLine_ + std::chrono::seconds(run_->maxAfterLastOutput));
    if (deadline == Clock::time_point::max())
        return std::chrono::milliseconds(-1);
    const auto now = Clock::now();
    if (now >= deadline)
        return std::nullopt;
    return std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
}

void Watch::readSome()
{
    const long n = cp::readOutput(child_.output, buffer_.data(), buffer_.size(), false);
    if (n > 0) {
        consume(n);
        notify_();
    } else if (n == 0) {
        outputOpen_ = false; // the child closed its output; wait for its end
    }
}

// The cutter is fed under the lock (the window thread reads its unfinished
// line); the list is written without it, so that a slow disk never keeps the
// window thread waiting. Only this thread feeds this run's cutter, so the
// views stay valid until the next Feed.
void Watch::consume(long n)
{
    lines_.clear();
    views_.clear();
    TConsoleLinesPtr list;
    {
        std::lock_guard lock(shared_.mutex);
        run_->cutter.feed(std::string_view(buffer_.data(), static_cast<std::size_t>(n)), lines_);
        list = shared_.current;
    }
    for (std::string_view l : lines_)
        views_.emplace_back(l.data(), static_cast<qsizetype>(l.size()));
    // The run's own log also takes its unfinished line at once.
    const bool owner = list == run_->lines;
    const std::string &partial = run_->cutter.partial();
    list->addBatch(views_.data(), static_cast<qsizetype>(views_.size()),
                   owner ? QByteArrayView(partial.data(), static_cast<qsizetype>(partial.size())) : QByteArrayView(),
                   owner);
    if (!lines_.empty())
        lastLine_ = Clock::now();
}

void Watch::finishLines()
{
    std::string last;
    bool has;
    TConsoleLinesPtr list;
    {
        std::lock_guard lock(shared_.mutex);
        has = run_->cutter.finish(last);
        list = shared_.current;
    }
    if (has) {
        const QByteArrayView view(last.data(), static_cast<qsizetype>(last.size()));
        list->addBatch(&view, 1, {}, list == run_->lines);
    }
}

// What of the unfinished line the run's log does not hold yet.
std::string Watch::unwritten()
{
    std::lock_guard lock(shared_.mutex);
    return shared_.current == run_->lines && run_->lines->file() != cp::kNoHandle ? std::string()
                                                                                  : run_->cutter.partial();
}

// The watch ends; the child goes on, its output drained. The unfinished line
// is ended in the log before the keeper appends.
void Watch::endByLimit()
{
    finishLines();
    cp::handToDrain(child_, run_->lines->file(), {});
    {
        std::lock_guard lock(shared_.mutex);
        shared_.abandoned.push_back(child_.pid);
    }
    end();
}

// The child has ended: everything it wrote before the end is still read.
void Watch::endOfChild()
{
    bool atEnd = !outputOpen_;
    while (!atEnd) {
        const long n = cp::readOutput(child_.output, buffer_.data(), buffer_.size(), true);
        if (n <= 0) {
            atEnd = n == 0;
            break;
        }
        consume(n);
    }
    cp::reap(child_.pid);
    // The last line into the log before a keeper may append to it.
    finishLines();
    if (atEnd)
        cp::closeChild(child_);
    else // something the child left behind still holds the pipe
        cp::handToDrain(child_, run_->lines->file(), {});
    end();
}

void Watch::end()
{
    {
        std::lock_guard lock(shared_.mutex);
        run_->ended = true;
    }
    notify_();
}

// What deliver needs of the run, taken under the lock.
struct Outcome
{
    bool ended = false;
    bool failed = false;
    QString failure;
    QString broken;
};

// The lines deliver raises, read from the list a few at a time, so that a
// flood pays one look into the log per batch, not per line.
struct Batch
{
    TConsoleLinesPtr list;
    qsizetype from = 0;
    QList<QByteArray> lines;

    bool holds(const TConsoleLinesPtr &l, qsizetype i) const
    {
        return l == list && i >= from && i < from + lines.size();
    }
    // Reads from line i on of `count`; false when there was nothing to read.
    bool fill(const TConsoleLinesPtr &l, qsizetype i, qsizetype count)
    {
        lines.clear();
        list = l;
        from = i;
        const bool longLines = l->bytes() / static_cast<std::uint64_t>(std::max<qsizetype>(count, 1)) > kLongLine;
        l->forEach(i, std::min(count, i + (longLines ? 1 : kBatchLines)),
                   [this](qsizetype, QByteArrayView v) { lines.append(v.toByteArray()); });
        return !lines.isEmpty();
    }
    const QByteArray &line(qsizetype i) const { return lines[i - from]; }
};

// The next line of the current list to raise.
struct NextLine
{
    TConsoleLinesPtr list;
    qsizetype index = 0;
    qsizetype count = 0;
};

} // namespace

struct TDosCommand::Impl
{
    TDosCommand *q = nullptr;
    std::shared_ptr<Shared> shared = std::make_shared<Shared>();
    std::vector<RunPtr> runs; // window thread only
    qsizetype delivered = 0;  // lines of shared->current raised so far; window thread only
    bool destroying = false;
    QTimer continuation;            // resumes deliveries cut short by their time slice
    std::vector<RunPtr> continuing; // window thread only

    void work(const RunPtr &run);
    void broken(const RunPtr &run, cp::Child &child, const char *what) noexcept;
    void tell(const QString &notice);
    void notify(const RunPtr &run);
    void deliver(const RunPtr &run);
    Outcome outcomeOf(const Run &run);
    std::optional<NextLine> takeNextLine();
    bool deliverLines(const RunPtr &run);
    void continueLater(const RunPtr &run);
    void deliverPartial(const Run &run);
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
        run->waker.wake();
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
    run->env = cp::childEnvironment();
    run->logDir = cp::consoleDirectory();
    run->stamp = stamp();
    // Made here, so that the list the view is given is the run's from the start.
    run->lines = std::make_shared<TConsoleLines>(cp::createLog(run->logDir, run->stamp));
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

// The worker: starts the child, reads until the watch ends.
void TDosCommand::Impl::work(const RunPtr &run)
{
    cp::Child child;
    try {
        Watch(*shared, run, child, [this, run] { notify(run); }).go();
    } catch (const std::exception &e) {
        broken(run, child, e.what());
    } catch (...) {
        broken(run, child, texts::kUnknownFailure);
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
            const std::string &partial = run->cutter.partial();
            if (live)
                cp::handToDrain(child, run->lines->file(),
                                shared->current == run->lines ? std::string_view() : std::string_view(partial));
            else
                cp::closeChild(child);
            if (live)
                shared->abandoned.push_back(child.pid);
            run->broken = texts::consoleBroken(shownCommand(run->commandLine), QString::fromLocal8Bit(what),
                                               run->lines->path());
            run->ended = true;
        }
        notify(run);
    } catch (...) {
        // Nothing more can be done here; the program goes on without this run's end.
        try {
            qCInfo(lcConsole, "The end of a broken console run could not be told (%s)", what);
        } catch (...) {
        }
    }
}

// Worker or window thread: one queued delivery for whatever has arrived.
void TDosCommand::Impl::notify(const RunPtr &run)
{
    if (run->notifyPending.exchange(true))
        return;
    Impl *impl = this;
    QMetaObject::invokeMethod(
        q, [impl, run] { impl->deliver(run); }, Qt::QueuedConnection);
}

// Window thread: raises the events for what the run has brought since the last time.
void TDosCommand::Impl::deliver(const RunPtr &run)
{
    run->notifyPending = false;
    if (destroying || run->reported)
        return;
    const Outcome outcome = outcomeOf(*run);
    // What went wrong with the run's log or its reading, told once.
    if (const QString notice = run->lines->takeNotice(); !notice.isEmpty())
        tell(notice);
    if (outcome.failed) {
        run->reported = true;
        retire(run);
        Q_EMIT q->OnError(q, outcome.failure);
        return;
    }
    if (!deliverLines(run))
        return;
    if (!outcome.ended) {
        deliverPartial(*run);
        return;
    }
    // A handler's nested event loop may have delivered the end already.
    if (!run->reported) {
        run->reported = true;
        retire(run);
        if (!outcome.broken.isEmpty())
            tell(outcome.broken);
        Q_EMIT q->OnTerminated(q);
    }
}

Outcome TDosCommand::Impl::outcomeOf(const Run &run)
{
    std::lock_guard lock(shared->mutex);
    return {run.ended, run.failed, run.failure, run.broken};
}

// The next line of the current list not raised yet, counted as raised.
std::optional<NextLine> TDosCommand::Impl::takeNextLine()
{
    std::lock_guard lock(shared->mutex);
    NextLine next{shared->current, delivered, shared->current->Count()};
    if (delivered >= next.count)
        return std::nullopt;
    ++delivered;
    return next;
}

// Raises OnNewLine for each line not raised yet, never while reading the list.
// False when deliver must stop here: the component went, or the rest waits
// for the next time slice. The batch is local: a handler may run a nested
// event loop that delivers too.
bool TDosCommand::Impl::deliverLines(const RunPtr &run)
{
    QPointer<TDosCommand> self(q);
    const auto sliceEnd = Clock::now() + kDeliverySlice;
    Batch batch;
    for (qsizetype k = 1;; ++k) {
        const std::optional<NextLine> next = takeNextLine();
        if (!next)
            return true;
        if (!batch.holds(next->list, next->index) && !batch.fill(next->list, next->index, next->count))
            return true;
        Q_EMIT q->OnNewLine(q, batch.line(next->index), TOutputType::CompleteLine);
        if (!self || destroying)
            return false;
        // Long lines are read one by one and each costs a copy: the time is
        // looked at after every one of them.
        if ((k % kBatchLines == 0 || batch.lines.size() == 1) && Clock::now() >= sliceEnd) {
            continueLater(run);
            return false;
        }
    }
}

// The rest after the other events have had their turn. A timer, not a posted
// event: posted events that keep coming would hold the window's timers back.
void TDosCommand::Impl::continueLater(const RunPtr &run)
{
    if (!run->notifyPending.exchange(true)) {
        continuing.push_back(run);
        continuation.start();
    }
}

void TDosCommand::Impl::deliverPartial(const Run &run)
{
    QByteArray partial;
    {
        std::lock_guard lock(shared->mutex);
        const std::string &p = run.cutter.partial();
        partial = QByteArray(p.data(), static_cast<qsizetype>(p.size()));
    }
    if (!partial.isEmpty())
        Q_EMIT q->OnNewLine(q, partial, TOutputType::PartialLine);
}

// Window thread: raises OnError once the current event is over, so that a
// flood's deliveries go on while the owner shows it.
void TDosCommand::Impl::tell(const QString &notice)
{
    QMetaObject::invokeMethod(
        q,
        [self = QPointer<TDosCommand>(q), notice] {
            if (self)
                Q_EMIT self->OnError(self, notice);
        },
        Qt::QueuedConnection);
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
    std::erase_if(shared->abandoned, [](int pid) { return cp::reap(pid); });
}

#include "engine/postgresql/watch.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "engine/platform/socket.h"

namespace lspx {

namespace {

using Clock = std::chrono::steady_clock;

struct Watched {
  int socket = -1;  // a duplicate of libpq's, valid until unwatched
  int statement_timeout = 0;
  int waits = 0;  // waits under way (nested marks count once)
  Clock::time_point deadline;
  bool cut = false;
};

// The watched connections and the thread that cuts those past their bound. The
// thread runs while any connection is watched, and is joined when the last goes.
struct Watch {
  std::mutex mutex;
  std::condition_variable changed;
  std::map<const PGconn*, Watched> connections;
  std::thread thread;
  // Each thread runs while this is its own: one told to stop may still be waking
  // when the next starts.
  unsigned generation = 0;
  // When the thread wakes next of itself. A wait whose bound comes later needs no
  // wake-up now: the thread looks again then. Waking it for every wait would cost
  // a switch of threads for each wait on the server, on one core between rows.
  Clock::time_point wake = Clock::time_point::max();

  void Run(unsigned mine) {
    std::unique_lock<std::mutex> lock(mutex);
    while (generation == mine) {
      Clock::time_point now = Clock::now();
      Clock::time_point next = Clock::time_point::max();
      for (auto& [connection, watched] : connections) {
        if (watched.waits == 0 || watched.cut) continue;
        if (watched.deadline <= now) {
          // The waiting call sees its socket fail and returns; the descriptor
          // stays open until unwatched, so it is never another file's.
          CutSocket(watched.socket);
          watched.cut = true;
        } else if (watched.deadline < next) {
          next = watched.deadline;
        }
      }
      wake = next;
      if (next == Clock::time_point::max()) {
        changed.wait(lock);
      } else {
        changed.wait_until(lock, next);
      }
    }
  }
};

// Never destroyed: a thread still running at exit must not meet a destroyed mutex.
Watch& TheWatch() {
  static Watch* watch = new Watch;
  return *watch;
}

}  // namespace

bool PgWatch(PGconn* connection, int statement_timeout) {
  if (statement_timeout == 0) return true;
  int socket = HoldSocket(PQsocket(connection));
  if (socket < 0) return false;
  Watch& watch = TheWatch();
  std::lock_guard<std::mutex> lock(watch.mutex);
  Watched& watched = watch.connections[connection];
  watched.socket = socket;
  watched.statement_timeout = statement_timeout;
  if (!watch.thread.joinable()) {
    unsigned mine = ++watch.generation;
    watch.thread = std::thread([&watch, mine] { watch.Run(mine); });
  }
  return true;
}

void PgUnwatch(PGconn* connection) {
  Watch& watch = TheWatch();
  std::thread done;
  {
    std::lock_guard<std::mutex> lock(watch.mutex);
    auto found = watch.connections.find(connection);
    if (found == watch.connections.end()) return;
    ReleaseSocket(found->second.socket);
    watch.connections.erase(found);
    if (watch.connections.empty()) {
      ++watch.generation;
      watch.changed.notify_all();
      done = std::move(watch.thread);
    }
  }
  if (done.joinable()) done.join();
}

bool PgWaitCut(const PGconn* connection) {
  Watch& watch = TheWatch();
  std::lock_guard<std::mutex> lock(watch.mutex);
  auto found = watch.connections.find(connection);
  return found != watch.connections.end() && found->second.cut;
}

std::string PgCutReason(const PGconn* connection) {
  int seconds = 0;
  {
    Watch& watch = TheWatch();
    std::lock_guard<std::mutex> lock(watch.mutex);
    auto found = watch.connections.find(connection);
    if (found != watch.connections.end()) seconds = found->second.statement_timeout;
  }
  return "the server gave no answer within StatementTimeout = " +
         std::to_string(seconds) + " seconds and " + std::to_string(kPgAnswerSeconds) +
         " more, so the connection was closed";
}

PgWait::PgWait(PGconn* connection) : connection_(connection) {
  Watch& watch = TheWatch();
  std::lock_guard<std::mutex> lock(watch.mutex);
  auto found = watch.connections.find(connection);
  if (found == watch.connections.end()) return;
  Watched& watched = found->second;
  if (watched.waits++ == 0) {
    watched.deadline =
        Clock::now() + std::chrono::seconds(watched.statement_timeout + kPgAnswerSeconds);
    if (watched.deadline < watch.wake) watch.changed.notify_all();
  }
}

PgWait::~PgWait() {
  Watch& watch = TheWatch();
  std::lock_guard<std::mutex> lock(watch.mutex);
  auto found = watch.connections.find(connection_);
  if (found != watch.connections.end() && found->second.waits > 0) --found->second.waits;
}

}  // namespace lspx

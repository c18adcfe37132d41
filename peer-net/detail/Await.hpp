#pragma once

#include <utility>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <functional>
#include <memory>

namespace halvern::peer_net::detail {

namespace asio = boost::asio;

// g++ 12 destroys twice a temporary that lives in a full-expression holding
// a co_await (its lambda arguments, braced values, default arguments).
// Every such value is therefore made a named local first:
//   auto pending = awaitCallback<T>(...);
//   auto result = co_await std::move(pending);

// Awaits an operation that reports once through a callback taking one T,
// called on any thread (the transport's worker, a test's thread). `start`
// receives that callback, a copyable std::function; the coroutine resumes
// on its own executor. A callback that is dropped without being called
// destroys the waiting coroutine, so every start must call it eventually.
template <typename T, typename Start>
asio::awaitable<T> awaitCallback(Start start) {
  return asio::async_initiate<const asio::use_awaitable_t<>, void(T)>(
      [start = std::move(start)](auto handler) mutable {
        using Handler = decltype(handler);
        auto executor = asio::get_associated_executor(handler);
        auto shared = std::make_shared<Handler>(std::move(handler));
        std::function<void(T)> done = [shared, executor](T value) {
          asio::post(executor, [shared, value = std::move(value)]() mutable { (*shared)(std::move(value)); });
        };
        start(std::move(done));
      },
      asio::use_awaitable);
}

// Starts an independent task on the executor; it is tied to no caller.
template <typename Executor>
void spawnDetached(const Executor& executor, asio::awaitable<void> task) {
  asio::co_spawn(executor, std::move(task), asio::detached);
}

}  // namespace halvern::peer_net::detail

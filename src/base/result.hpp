// A value or an error, for code paths where failures travel as values.
#pragma once

#include <cassert>
#include <type_traits>
#include <utility>
#include <variant>

namespace velundra {

template <class E>
struct Failure {
  E error;
};

template <class E>
Failure<std::decay_t<E>> fail(E&& e) {
  return Failure<std::decay_t<E>>{std::forward<E>(e)};
}

template <class T, class E>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  template <class U = T, class = std::enable_if_t<std::is_constructible_v<T, U&&> &&
                                                 !std::is_same_v<std::decay_t<U>, Result> &&
                                                 !std::is_same_v<std::decay_t<U>, T>>>
  Result(U&& value) : v_(std::in_place_index<0>, T(std::forward<U>(value))) {}
  template <class F>
  Result(Failure<F> f) : v_(std::in_place_index<1>, E(std::move(f.error))) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { assert(ok()); return std::get<0>(v_); }
  const T& value() const& { assert(ok()); return std::get<0>(v_); }
  T&& value() && { assert(ok()); return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  E& error() & { assert(!ok()); return std::get<1>(v_); }
  const E& error() const& { assert(!ok()); return std::get<1>(v_); }
  E&& error() && { assert(!ok()); return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, E> v_;
};

struct Unit {};

template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  template <class F>
  Result(Failure<F> f) : err_(E(std::move(f.error))), failed_(true) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  E& error() & { assert(failed_); return err_; }
  const E& error() const& { assert(failed_); return err_; }
  E&& error() && { assert(failed_); return std::move(err_); }

 private:
  E err_{};
  bool failed_ = false;
};

}  // namespace velundra

// `VL_TRY(auto x, expr);` takes the value of a Result or returns its failure.
#define VL_CONCAT_INNER(a, b) a##b
#define VL_CONCAT(a, b) VL_CONCAT_INNER(a, b)
#define VL_TRY_IMPL(tmp, lhs, expr)                                  \
  auto tmp = (expr);                                                 \
  if (!tmp.ok()) return ::velundra::fail(std::move(tmp).error());   \
  lhs = std::move(tmp).value()
#define VL_TRY(lhs, expr) VL_TRY_IMPL(VL_CONCAT(vl_try_, __LINE__), lhs, expr)

// `VL_CHECK(expr);` returns the failure of a Result, if any, and drops its value.
#define VL_CHECK_IMPL(tmp, expr)                                     \
  do {                                                               \
    auto tmp = (expr);                                               \
    if (!tmp.ok()) return ::velundra::fail(std::move(tmp).error()); \
  } while (0)
#define VL_CHECK(expr) VL_CHECK_IMPL(VL_CONCAT(vl_check_, __LINE__), expr)

#pragma once
// What the Windows side of the platform layer shares: UTF-8 and UTF-16
// conversion, the system's error texts, and owners of handles.
#include <windows.h>

#include <string>
#include <string_view>

#include "base/io_error.hpp"

namespace morva::platform::win32 {

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

// The system's message for a code, without the trailing full stop; empty
// when it has none.
std::string system_message(DWORD code);
// "{the system's message} (os error {code})".
std::string error_text(DWORD code);
std::string last_error_text();
IoError io_error(DWORD code);
IoError last_io_error();
// An HRESULT as "HRESULT(0x8000FFFF)".
std::string hresult_text(HRESULT hr);

// Closes a kernel handle when it goes out of scope.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  Handle(Handle&& other) noexcept : h_(other.release()) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      reset();
      h_ = other.release();
    }
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }

  HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }
  HANDLE release() {
    HANDLE h = h_;
    h_ = nullptr;
    return h;
  }
  void reset() {
    if (h_) CloseHandle(h_);
    h_ = nullptr;
  }

 private:
  HANDLE h_ = nullptr;
};

// COM on a single-threaded apartment for the life of the object; ok() is
// false when the thread could not enter one (the error is kept).
class ComApartment {
 public:
  ComApartment();
  ~ComApartment();
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;
  bool ok() const { return SUCCEEDED(hr_) || hr_ == RPC_E_CHANGED_MODE; }
  HRESULT result() const { return hr_; }

 private:
  HRESULT hr_;
};

// A kernel handle kept in an int (the interfaces' descriptor slots): the
// system gives handles 32 significant bits, so the value survives the trip.
inline int handle_to_int(HANDLE h) { return static_cast<int>(reinterpret_cast<intptr_t>(h)); }
inline HANDLE int_to_handle(int value) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(value)); }

}  // namespace morva::platform::win32

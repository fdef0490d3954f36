/*
 * Runs a control's callback and turns any exception it throws into one line on standard error,
 * giving the callback's name, the demangled exception type and a printable message. A
 * resolve::Error is matched first, so its line also names the operation that raised it.
 */
#include "failure_report.h"

#include <cxxabi.h>

#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <typeinfo>

#include "resolve/error.h"
#include "resolve/printable.h"

namespace {

// Demangles through the C++ ABI. A nonzero status or a null result falls back to the mangled name.
// The buffer is freed with std::free, matching how __cxa_demangle allocates it.
std::string typeName(const std::type_info& type) {
    int status = 0;
    const std::unique_ptr<char, void (*)(void*)> name(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
    return status == 0 && name ? name.get() : type.name();
}

}  // namespace

void runCallback(const char* callback, const std::function<void()>& action) {
    try {
        action();
    } catch (const resolve::Error& e) {
        // The library makes what it quotes printable; this holds for any message, whatever threw.
        std::cerr << "Exception in " << callback << ", raised by " << e.operation() << ": "
                  << typeName(typeid(e)) << ": " << resolve::printable(e.what()) << std::endl;
    } catch (const std::exception& e) {
        std::cerr << "Exception in " << callback << ": " << typeName(typeid(e)) << ": "
                  << resolve::printable(e.what()) << std::endl;
    } catch (...) {
        std::cerr << "Exception in " << callback << ": an exception of unknown type" << std::endl;
    }
}

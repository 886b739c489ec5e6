// Built into the sanitized unit tests only: the options hold however the binary is started
// (CTest, test discovery, by hand). Every report ends the process with a failure, leaks included.
extern "C" {

const char* __asan_default_options() {
    return "halt_on_error=1:detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:"
           "strict_init_order=1:strict_string_checks=1";
}

const char* __ubsan_default_options() { return "halt_on_error=1:print_stacktrace=1"; }

}  // extern "C"

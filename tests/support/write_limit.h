#pragma once
// Makes every write of file data fail for the life of the object, also for root, whose
// writes no permission bits stop: the process's file-size limit drops to `bytes`, and
// writes past it fail with EFBIG instead of raising SIGXFSZ. That holds for the test's
// own output too when it goes to a file: check results after the object is gone.

#include <signal.h>
#include <sys/resource.h>

#include <stdexcept>

namespace vandrel::test {

class ScopedWriteLimit {
public:
    explicit ScopedWriteLimit(rlim_t bytes = 0) {
        if (getrlimit(RLIMIT_FSIZE, &old_) != 0) throw std::runtime_error("getrlimit failed");
        old_handler_ = signal(SIGXFSZ, SIG_IGN);
        rlimit limited = old_;
        limited.rlim_cur = bytes;
        if (setrlimit(RLIMIT_FSIZE, &limited) != 0) throw std::runtime_error("setrlimit failed");
    }
    ~ScopedWriteLimit() {
        setrlimit(RLIMIT_FSIZE, &old_);
        signal(SIGXFSZ, old_handler_);
    }
    ScopedWriteLimit(const ScopedWriteLimit&) = delete;
    ScopedWriteLimit& operator=(const ScopedWriteLimit&) = delete;

private:
    rlimit old_{};
    void (*old_handler_)(int) = SIG_DFL;
};

}  // namespace vandrel::test

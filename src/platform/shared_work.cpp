/*
 * Runs numbered shares on helper threads plus the caller's thread, recording which helpers
 * completed.
 */
#include "platform/shared_work.hpp"

#include <exception>
#include <thread>
#include <vector>

namespace ozra::platform {

void run_in_shares(unsigned shares, const std::function<void(unsigned)>& share) {
    if (shares == 0) return;
    std::vector<char> done(shares, 0);  // by a helper, each written by its own
    {
        std::vector<std::thread> helpers;
        // A failure to start a thread keeps the helpers already started; the shares left unstarted
        // are run at the end.
        try {
            helpers.reserve(shares - 1);
            for (unsigned k = 1; k < shares; ++k) {
                helpers.emplace_back([&share, &done, k] {
                    try {
                        share(k);
                        done[k] = 1;
                    } catch (...) {
                    }
                });
            }
        } catch (...) {
        }
        // The caller's exception is held until every helper is joined, since destroying a joinable
        // std::thread calls std::terminate.
        std::exception_ptr failed;
        try {
            share(0);
        } catch (...) {
            failed = std::current_exception();
        }
        for (std::thread& helper : helpers) helper.join();
        if (failed) std::rethrow_exception(failed);
    }
    // A share whose helper threw or never started is run here, and what it throws escapes.
    for (unsigned k = 1; k < shares; ++k)
        if (done[k] == 0) share(k);
}

}  // namespace ozra::platform

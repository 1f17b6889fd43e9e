// The compliance function of the module: build_compliance_report grades receipt lines
// against the built-in control catalogue.
#include "entries.hpp"
#include "evidence/compliance_report.hpp"
#include "result.hpp"

namespace ozra::py {

Outcome<Ref> build_compliance_report_entry(const Args& args) {
    const evidence::GradeFlags flags{args.flag(1), args.flag(2), args.flag(3)};
    auto report = evidence::build_compliance_report(args.str(0), flags);
    if (!report) {
        const bool input = report.error().kind == evidence::ComplianceFailure::Kind::Input;
        return fail(input ? Exc::ValueError : Exc::OzraError, std::move(report.error().message));
    }
    return to_str(*report);
}

}  // namespace ozra::py

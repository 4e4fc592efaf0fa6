#include "Platform/Foundation/Predicate.h"

#include "Platform/Foundation/Array.h"
#include "Platform/Foundation/PredicateParser.h"

namespace reelkeep::platform {

std::shared_ptr<const Predicate> Predicate::predicateWithFormat(std::string_view format,
                                                                std::vector<Value> arguments) {
    return PredicateParser(format, std::move(arguments)).parse();
}

std::shared_ptr<Array> Predicate::filteredArray(const Array& array) const {
    auto result = Array::make();
    for (const auto& member : array)
        if (evaluateWithObject(member)) result->add(member);
    return result;
}

}  // namespace reelkeep::platform

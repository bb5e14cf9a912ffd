#include "cloud/CloudProblems.h"

#include "platform/defaults/ObserverList.h"

namespace tallowmere {
namespace {

defaults::ObserverList<CloudProblem>& observers() {
    static auto* list = new defaults::ObserverList<CloudProblem>();
    return *list;
}

}  // namespace

defaults::ObserverToken CloudProblems::observe(std::function<void(CloudProblem)> observer) {
    return observers().add(std::nullopt, std::move(observer));
}

void CloudProblems::report(CloudProblem problem) { observers().notify({}, problem); }

}  // namespace tallowmere

#pragma once

#include <vector>

class KVContentClass;

// Every content class of the model, in the order of the reference table:
// the fifteen the client library registers at start, then the five of
// location sharing, then the hand-shake and suspend contents of the kit.
// Registration itself belongs to those callers.
class KVContentCatalog {
 public:
  static const std::vector<const KVContentClass*>& allContentClasses();
};

#pragma once
// TPersistent: the assignment protocol. AssignFrom(source) asks the source to copy itself into this
// object (CopyTo); when neither side knows the other the assignment fails with EConvertError.

#include <string>

namespace gif2bmp {

// The root of the platform's class tree: a virtual destructor and the class name that error texts
// and senders of events show.
class TObject {
 public:
  virtual ~TObject() = default;
  virtual std::string ClassName() const { return "TObject"; }
};

class TPersistent : public TObject {
 public:
  // Copies the source into this object. Overrides handle the sources they know and call the
  // base for the rest, which hands over to Source->CopyTo(this).
  virtual void AssignFrom(const TPersistent* source);

  // Copies this object into dest. The base raises "Cannot assign a %s to a %s".
  virtual void CopyTo(TPersistent* dest) const;

  std::string ClassName() const override { return "TPersistent"; }

 protected:
  // Raises EConvertError "Cannot assign a <source class or nil> to a <this class>".
  [[noreturn]] void AssignError(const TPersistent* source) const;
};

}  // namespace gif2bmp

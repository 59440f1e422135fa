// The one deleter template behind the owners of C handles: std::unique_ptr<T, FreeWith<&free_fn>>.
#pragma once

namespace tavrino {

// A deleter calling `Free` on a non-null handle.
template <auto Free>
struct FreeWith {
    template <class T>
    void operator()(T* p) const noexcept {
        if (p) Free(p);
    }
};

}  // namespace tavrino

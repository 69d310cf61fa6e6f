#pragma once

/// A point or displacement in the arena: X to the right, Y downward (pixels), Z into the screen
/// (depth units, 0 nearest the viewer).
struct TVector3D
{
    double X = 0;
    double Y = 0;
    double Z = 0;
};

inline void SetVector(TVector3D& V, double X, double Y, double Z)
{
    V.X = X;
    V.Y = Y;
    V.Z = Z;
}

inline void ZeroVector(TVector3D& V)
{
    SetVector(V, 0, 0, 0);
}

/// Result := A + B; Result may be A or B.
inline void AddVectors(const TVector3D& A, const TVector3D& B, TVector3D& Result)
{
    SetVector(Result, A.X + B.X, A.Y + B.Y, A.Z + B.Z);
}

/// The arena box of one step: Lo is inclusive, Hi exclusive on every axis.
struct TBox3D
{
    TVector3D Lo;
    TVector3D Hi;
};

inline TBox3D MakeBox(const TVector3D& Lo, const TVector3D& Hi)
{
    return TBox3D{Lo, Hi};
}

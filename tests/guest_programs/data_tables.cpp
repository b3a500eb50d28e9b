// Functions that only data leads to: the virtual functions of classes in an anonymous
// namespace and of a class template's weak instances, reached through base pointers that
// the run chooses, and weak template functions reached through a table of callbacks. No
// call in code names them and no constant in code holds their addresses; the tests leave
// them out of the function map, as a map written from the strong symbols alone would.
#include <cstdio>

struct Shape {
    virtual double Area() const = 0;
    virtual const char* Name() const = 0;
    virtual int Corners() const { return 0; }
};

namespace {

struct Square : Shape {
    explicit Square(double side) : side_(side) {}
    double Area() const override { return side_ * side_; }
    const char* Name() const override { return "square"; }
    int Corners() const override { return 4; }
    double side_;
};

struct Circle : Shape {
    explicit Circle(double radius) : radius_(radius) {}
    double Area() const override { return 3.14159265358979 * radius_ * radius_; }
    const char* Name() const override { return "circle"; }
    double radius_;
};

}  // namespace

// A regular polygon of N sides from its apothem and side.
template <int N>
struct Polygon : Shape {
    Polygon(double apothem, double side) : apothem_(apothem), side_(side) {}
    double Area() const override { return N * side_ * apothem_ / 2; }
    const char* Name() const override { return N == 5 ? "pentagon" : "hexagon"; }
    int Corners() const override { return N; }
    double apothem_, side_;
};

template <int K>
int Scale(int value) {
    return value * K + K;
}

Square square(2.5);
Circle circle(1.25);
Polygon<5> pentagon(1.37638, 2.0);
Polygon<6> hexagon(0.866025, 1.0);
Shape* const shapes[] = {&square, &circle, &pentagon, &hexagon};
int (*const scales[])(int) = {Scale<2>, Scale<3>, Scale<7>};

int main(int argc, char**) {
    double total = 0;
    int corners = 0, scaled = 1;
    for (int i = 0; i < 6; ++i) {
        const Shape* shape = shapes[(i + argc) % 4];
        std::printf("%-8s %10.5f %d\n", shape->Name(), shape->Area(), shape->Corners());
        total += shape->Area();
        corners += shape->Corners();
        scaled = scales[(i + argc) % 3](scaled) % 1000;
    }
    std::printf("total %.9g, corners %d, scaled %d\n", total, corners, scaled);
    return corners + scaled % 7;
}

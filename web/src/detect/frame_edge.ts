// The flood fills of the region search start from every pixel on the sample's edge: what they
// reach from there is open to the table (or to whatever reaches in from outside the view).

/** Calls `visit` with the index of every pixel on the edge of a `width` × `height` sample. */
export function each_edge_pixel(width: number, height: number, visit: (index: number) => void): void {
  for (let x = 0; x < width; x += 1) {
    visit(x);
    visit((height - 1) * width + x);
  }
  for (let y = 0; y < height; y += 1) {
    visit(y * width);
    visit(y * width + width - 1);
  }
}

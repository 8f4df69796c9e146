// The views the app shell shows for its routes. Each line is the one place a view is wired in.
export { StreamPlaceholder as StreamView } from "./StreamPlaceholder";
export { PlacePlaceholder as PlaceView } from "./PlacePlaceholder";

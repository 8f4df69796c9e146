// The views the app shell shows for its routes. Each line is the one place a view is wired in.
export { StreamView } from "../stream/StreamView";
export { PlaceView } from "../documents/PlaceView";

import { render } from 'preact';

render(<main>Mavikord</main>, document.getElementById('app')!);
